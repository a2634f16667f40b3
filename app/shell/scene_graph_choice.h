#pragma once
// The scene graph the windows draw with: Qt Quick's OpenGL one where an
// OpenGL context can be had from a graphics processor, its software one
// otherwise: without a context (a headless start, a remote display without
// GLX) the first window would abort, and where OpenGL is rasterised on the
// processor (Mesa's llvmpipe on a machine without a GPU driver, Xvfb, a VM)
// every change would draw the whole window again on every core.

// Call after the application object exists and before the first Qt Quick
// window. A back end named by QT_QUICK_BACKEND (or QMLSCENE_DEVICE) is kept.
// Returns true when it chose the software scene graph.
bool ChooseSceneGraph();
