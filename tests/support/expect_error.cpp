#include "tests/support/expect_error.h"

#include <exception>

#include "common/exception.h"

namespace velmara::test {

void ExpectError(const std::function<void()>& statement, std::string_view className,
                 const testing::Matcher<const std::string&>& message, const char* statementText) {
  try {
    statement();
  } catch (const Exception& error) {
    if (!className.empty()) {
      EXPECT_EQ(error.className(), className);
    }
    EXPECT_THAT(error.message(), message);
    return;
  } catch (const std::exception& error) {
    if (!className.empty()) ADD_FAILURE() << "a standard error, not " << className;
    EXPECT_THAT(std::string(error.what()), message);
    return;
  }
  ADD_FAILURE() << "no error from " << statementText;
}

}  // namespace velmara::test
