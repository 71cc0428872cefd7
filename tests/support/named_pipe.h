// A named pipe for the tests of sources that must be regular files: a reader that waits on it
// (its open and its reads wait for a writer) would hang the test, so a writer comes and goes
// after ten seconds and ends the wait: such a test fails instead of hanging.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velmara::test {

class NamedPipe {
 public:
  // Makes the pipe at `path`; raises std::runtime_error when it cannot.
  explicit NamedPipe(std::string path);
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread rescue_;
};

}  // namespace velmara::test
