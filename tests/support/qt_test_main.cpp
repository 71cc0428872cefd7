// main() of the Qt tests: one QApplication (offscreen), the message-box seam installed, gtest.
#include <gtest/gtest.h>

#include <QApplication>

#include "common/ui/scene_graph.h"
#include "tests/support/message_box_recorder.h"

namespace velmara::test {

MessageBoxRecorder::MessageBoxRecorder() {
  SetMessageBoxHandler([this](const MessageRequest& r) {
    boxes_.push_back(r);
    if (!answers_.empty()) {
      MessageAnswer a = answers_.front();
      answers_.pop_front();
      return a;
    }
    return r.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  });
}

MessageBoxRecorder::~MessageBoxRecorder() { InstallUnexpectedBoxHandler(); }

void InstallUnexpectedBoxHandler() {
  SetMessageBoxHandler([](const MessageRequest& r) {
    ADD_FAILURE() << "unexpected message box \"" << r.caption.toStdString()
                  << "\": " << r.text.toStdString();
    return r.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  });
}

}  // namespace velmara::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery: no windows
  // Windows are real but drawn offscreen; Chromium runs without its sandbox (tests run as root)
  // and without background traffic. The programs themselves never set these.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-gpu --disable-background-networking --no-proxy-server");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  velmara::PreferSoftwareSceneGraphWithoutGpu();  // as the programs do
  velmara::test::InstallUnexpectedBoxHandler();
  return RUN_ALL_TESTS();
}
