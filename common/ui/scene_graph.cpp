/*
 * Chooses Qt Quick's software renderer when a throwaway OpenGL context shows that OpenGL is drawn
 * in software or cannot be had, unless the user already picked a backend through the environment.
 */
#include "common/ui/scene_graph.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

namespace velmara {
namespace {

// Whether OpenGL here is drawn in software, or cannot be had at all.
bool OpenGlIsSoftware() {
  QOpenGLContext context;
  if (!context.create()) return true;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  // A context or surface that cannot be made current counts as software, so the software renderer
  // is chosen.
  if (!surface.isValid() || !context.makeCurrent(&surface)) return true;
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const QByteArray renderer = QByteArray(name ? name : "").toLower();
  context.doneCurrent();
  for (const char* software : {"llvmpipe", "softpipe", "software", "swiftshader"}) {
    if (renderer.contains(software)) return true;
  }
  // An empty renderer string, as when glGetString returns null, also counts as software.
  return renderer.isEmpty();
}

}  // namespace

void PreferSoftwareSceneGraphWithoutGpu() {
  if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
      !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    return;
  }
  if (OpenGlIsSoftware()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace velmara
