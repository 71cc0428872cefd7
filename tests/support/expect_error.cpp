/*
 * Runs a statement and requires it to throw. The caught error's dynamic type must equal the wanted
 * type exactly, unless ErrorType holds none, and its what() must match the matcher. ClassName
 * gives readable names for the failure messages.
 */
#include "tests/support/expect_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace velmara::test {

std::string ClassName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  // If demangling fails, the mangled name is used as it stands.
  return status == 0 && name ? name.get() : type.name();
}

void ExpectError(const std::function<void()>& statement, ErrorType type,
                 const testing::Matcher<const std::string&>& message, const char* statementText) {
  try {
    statement();
  } catch (const std::exception& error) {
    if (type.type != nullptr && typeid(error) != *type.type) {
      ADD_FAILURE() << statementText << " raised " << ClassName(typeid(error)) << ", not "
                    << ClassName(*type.type) << " (message: " << error.what() << ")";
    }
    EXPECT_THAT(std::string(error.what()), message);
    return;
  }
  ADD_FAILURE() << "no error from " << statementText;
}

}  // namespace velmara::test
