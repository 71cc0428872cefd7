/*
 * Returns the download URL compiled in through the VELMARA_DOWNLOAD_URL macro.
 */
#include "downloader/core/archive_url.h"

namespace velmara::downloader {

std::string ArchiveUrl() { return VELMARA_DOWNLOAD_URL; }

}  // namespace velmara::downloader
