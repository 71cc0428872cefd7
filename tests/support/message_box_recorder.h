// Test side of the message-box seam: boxes are recorded and answered without a modal loop.
// While no recorder is alive, any box fails the running test (an unexpected box is a fault).
#pragma once

#include <deque>
#include <vector>

#include "common/ui/message_box.h"

namespace velmara::test {

class MessageBoxRecorder {
 public:
  MessageBoxRecorder();
  ~MessageBoxRecorder();
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  // Answers for the next boxes, in order; once they run out, Ok boxes answer Ok and
  // Yes/No boxes answer No.
  void AnswerNext(MessageAnswer answer) { answers_.push_back(answer); }
  const std::vector<MessageRequest>& boxes() const { return boxes_; }
  void Clear() { boxes_.clear(); }

 private:
  std::vector<MessageRequest> boxes_;
  std::deque<MessageAnswer> answers_;
};

// Installed by the Qt test main: the handler used while no recorder is alive.
void InstallUnexpectedBoxHandler();

}  // namespace velmara::test
