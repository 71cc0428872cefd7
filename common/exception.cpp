/*
 * Builds FileError's message from the system's text for its error number, and turns a captured
 * exception into its message text; an empty pointer gives an empty text.
 */
#include "common/exception.h"

#include <system_error>

namespace velmara {

FileError::FileError(int errorNumber, std::string path, const std::string& what)
    : Exception(what + ": " + std::generic_category().message(errorNumber)),
      errorNumber_(errorNumber),
      path_(std::move(path)) {}

std::string MessageOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

}  // namespace velmara
