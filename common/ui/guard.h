// The guard at every entry from the event loop: a handler runs, and any error it raises ends it
// there and is shown in the application error box. Exceptions never cross Qt's event loop.
// Handlers that fire other handlers call them directly, unguarded, so an error ends the chain.
#pragma once

#include <exception>
#include <utility>

#include "common/exception.h"
#include "common/ui/message_box.h"

namespace velmara {

// Runs fn(args...) and shows what it raised in the error box. Returns true when it ran through.
template <class Fn, class... Args>
bool RunGuarded(Fn&& fn, Args&&... args) {
  try {
    std::forward<Fn>(fn)(std::forward<Args>(args)...);
    return true;
  } catch (...) {
    ShowErrorBox(MessageOf(std::current_exception()));
    return false;
  }
}

// Wraps a handler for connect(): connect(button, &QPushButton::clicked, this, Guarded([this]
// {...}))
template <class Fn>
auto Guarded(Fn fn) {
  return [fn = std::move(fn)](auto&&... args) mutable {
    RunGuarded([&] { fn(std::forward<decltype(args)>(args)...); });
  };
}

}  // namespace velmara
