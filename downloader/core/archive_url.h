// Where tolvek fetches the zipped city database: the download host fixed at build time.
#pragma once

#include <string>

namespace velmara::downloader {

// "http://HOST/GeoLiteCity.zip" with HOST the build setting VELMARA_DOWNLOAD_HOST.
std::string ArchiveUrl();

}  // namespace velmara::downloader
