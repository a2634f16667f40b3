#pragma once
// The scene graph the windows draw with: Qt Quick's OpenGL one where an
// OpenGL context can be had, its software one otherwise (a headless start,
// a remote display without GLX), so that the first window does not abort.

// Call after the application object exists and before the first Qt Quick
// window. A back end named by QT_QUICK_BACKEND (or QMLSCENE_DEVICE) is kept.
// Returns true when it chose the software scene graph.
bool ChooseSceneGraph();
