// The error type both programs raise. Like the window toolkit's errors it carries a message and
// the name of its class, so that an error caught at a callback boundary can be raised again
// "as the same class with the same message".
#pragma once

#include <exception>
#include <string>

namespace velmara {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, std::string className = "Exception")
      : message_(std::move(message)), className_(std::move(className)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::string& className() const noexcept { return className_; }

 private:
  std::string message_;
  std::string className_;
};

// The message of any error as the error box shows it: our own errors' message, a standard
// error's what(), and nothing for anything else.
std::string MessageOf(const std::exception_ptr& error);

}  // namespace velmara
