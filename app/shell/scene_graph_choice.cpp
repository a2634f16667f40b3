#include "app/shell/scene_graph_choice.h"

#include <QDebug>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

// Whether a context can be made and made current on an offscreen surface, as
// the render loop will need it; `renderer` receives its GL_RENDERER.
bool OpenGLContextAvailable(QString* renderer) {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
    if (const GLubyte* name = context.functions()->glGetString(GL_RENDERER))
        *renderer = QString::fromLatin1(reinterpret_cast<const char*>(name));
    context.doneCurrent();
    return true;
}

// The rasterisers that draw OpenGL on the processor (Mesa's, Windows' own):
// there the whole window is drawn again for every change, on every core,
// where the software scene graph draws only what changed.
bool SoftwareRasteriser(const QString& renderer) {
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "GDI Generic"})
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

bool ChooseSceneGraph() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return false;
    QString renderer;
    if (!OpenGLContextAvailable(&renderer)) {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        qInfo().noquote()
            << "No OpenGL context can be created: the windows are drawn by Qt Quick's software scene graph.";
        return true;
    }
    if (!SoftwareRasteriser(renderer)) return false;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qInfo().noquote() << "OpenGL here is drawn on the processor (" + renderer +
                             "): the windows are drawn by Qt Quick's software scene graph.";
    return true;
}
