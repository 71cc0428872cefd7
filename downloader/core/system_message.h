// The system's text for a status code, as the download component reports it to its OnEnd
// handler and in its errors: a small table for the codes this program meets.
#pragma once

#include <string>

#include "downloader/core/interface_shim.h"

namespace velmara::downloader {

// The text without a trailing full stop; empty when the system has no text for the code (the
// download call's own failure statuses among them).
std::string SystemMessageText(HRESULT code);

}  // namespace velmara::downloader
