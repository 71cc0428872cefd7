// tolvek: downloads the zipped city database, unpacks "GeoLiteCity.dat" into the current folder
// and ends. It takes no arguments and keeps no settings.
#include <QApplication>

#include "common/ui/message_box.h"
#include "downloader/ui/download_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  velmara::SetApplicationTitle("Quennet");
  velmara::downloader::DownloadWindow window;
  return app.exec();
}
