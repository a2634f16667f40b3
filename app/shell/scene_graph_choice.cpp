#include "app/shell/scene_graph_choice.h"

#include <QDebug>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

// A context made and made current on an offscreen surface, as the render
// loop will need it.
bool OpenGLContextAvailable() {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    context.doneCurrent();
    return true;
}

}  // namespace

bool ChooseSceneGraph() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return false;
    if (OpenGLContextAvailable()) return false;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qInfo().noquote() << "No OpenGL context can be created: the windows are drawn by Qt Quick's software scene graph.";
    return true;
}
