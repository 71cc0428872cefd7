// One assertion for "this statement raises this error": EXPECT_ERROR(statement, className,
// message). The error class is our own errors' class name ("EConvertError"); an empty class name
// accepts any error, including standard ones (their what() is the message). The message is a text
// compared exactly, or any GoogleTest matcher (StartsWith, HasSubstr, Not(IsEmpty())). A statement
// that raises nothing, or raises something else, fails the test at the caller's line.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace velmara::test {

void ExpectError(const std::function<void()>& statement, std::string_view className,
                 const testing::Matcher<const std::string&>& message, const char* statementText);

}  // namespace velmara::test

#define EXPECT_ERROR(statement, className, message)                                   \
  do {                                                                                \
    SCOPED_TRACE(#statement);                                                         \
    ::velmara::test::ExpectError([&] { statement; }, className, message, #statement); \
  } while (false)
