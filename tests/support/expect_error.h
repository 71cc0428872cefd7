// One assertion for "this statement raises this error": EXPECT_ERROR(statement, Type, message),
// as fmt's EXPECT_THROW_MSG, with one difference: the error must be of exactly the class Type,
// where fmt's accepts a derived class. Every failure of the programs has a class of its own, and a
// test that names it fails when the code starts raising another kind (a FileError where a
// ConvertError was meant), which a base class would let through unseen. std::exception, the one
// exception, accepts any error, standard ones included. The message (our
// errors' message, a standard error's what()) is a text compared exactly, or any GoogleTest
// matcher (StartsWith, HasSubstr, Not(IsEmpty())). A statement that raises nothing, or raises
// another class, fails the test at the caller's line. Tables of cases hold an ErrorType
// (ErrorType::Of<ConvertError>()) and call ExpectError themselves.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <typeinfo>

namespace velmara::test {

// The class an error must have; for std::exception, any.
struct ErrorType {
  const std::type_info* type = nullptr;  // nullptr: any error

  template <class Error>
  static ErrorType Of() {
    if constexpr (std::is_same_v<Error, std::exception>) {
      return {};
    } else {
      static_assert(std::is_base_of_v<std::exception, Error>);
      return {&typeid(Error)};
    }
  }
};

// The readable name of a class ("velmara::ConvertError").
std::string ClassName(const std::type_info& type);

void ExpectError(const std::function<void()>& statement, ErrorType type,
                 const testing::Matcher<const std::string&>& message, const char* statementText);

}  // namespace velmara::test

#define EXPECT_ERROR(statement, Type, message)                                               \
  do {                                                                                       \
    SCOPED_TRACE(#statement);                                                                \
    ::velmara::test::ExpectError([&] { statement; }, ::velmara::test::ErrorType::Of<Type>(), \
                                 message, #statement);                                       \
  } while (false)
