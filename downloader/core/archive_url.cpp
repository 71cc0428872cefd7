#include "downloader/core/archive_url.h"

namespace velmara::downloader {

std::string ArchiveUrl() {
  return std::string("http://") + VELMARA_DOWNLOAD_HOST + "/GeoLiteCity.zip";
}

}  // namespace velmara::downloader
