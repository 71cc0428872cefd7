/*
 * Maps the handful of HRESULT codes defined in interface_shim.h to fixed texts without a final
 * full stop.
 */
#include "downloader/core/system_message.h"

namespace velmara::downloader {

std::string SystemMessageText(HRESULT code) {
  switch (code) {
    case S_OK: return "The operation completed successfully";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_ABORT: return "Operation aborted";
    case E_FAIL: return "Unspecified error";
    case E_ACCESSDENIED: return "Access is denied";
    case E_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation";
    case E_INVALIDARG: return "The parameter is incorrect";
    // Any other code gets an empty string rather than a numeric fallback.
    default: return {};
  }
}

}  // namespace velmara::downloader
