// Finds a window's control by the name it carries as objectName() (the old program's control
// name), failing the running test when there is none of that name and type.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

namespace velmara::test {

template <class T>
T* FindControl(const QObject* root, const char* name) {
  T* control = root->findChild<T*>(QString::fromLatin1(name));
  if (control == nullptr) ADD_FAILURE() << "no control named " << name;
  return control;
}

}  // namespace velmara::test
