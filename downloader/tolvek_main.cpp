#include "downloader/tolvek_main.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

#include "common/ui/message_box.h"
#include "downloader/ui/download_window.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int TolvekMain(int argc, char** argv) {
  QApplication app(argc, argv);
  velmara::SetApplicationTitle("Quennet");
  velmara::downloader::DownloadWindow window;

  // SIGTERM, SIGINT and SIGHUP end tolvek, error box or not, within a fraction of a second in
  // every state: a transfer under way is cancelled (within 50 ms even while no byte comes), an
  // unpacking is stopped, the staged files go, and the exit status says whether the database
  // was put in place.
  std::unique_ptr<QSocketNotifier> endNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
    endNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(endNotifier.get(), &QSocketNotifier::activated, &window, [&window] {
      char byte = 0;
      [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
      window.RequestEnd();
      QCoreApplication::exit(1);
    });
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }

  const int status = app.exec();
  return status == 0 && window.succeeded() ? 0 : 1;
}
