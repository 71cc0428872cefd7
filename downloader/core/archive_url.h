// Where tolvek fetches the zipped city database: the whole URL, fixed at build time.
#pragma once

#include <string>

namespace velmara::downloader {

// The build setting VELMARA_DOWNLOAD_URL: "http://127.0.0.1:8377/GeoLiteCity.zip" in source
// builds, a file:// URL of the packaged archive in the Debian package.
std::string ArchiveUrl();

}  // namespace velmara::downloader
