/*
 * Makes a FIFO and starts a thread that waits up to ten seconds for the destructor's done_ flag;
 * if that never comes, it briefly opens the write end, releasing a blocked reader. The destructor
 * sets the flag, wakes the thread and joins it.
 */
#include "tests/support/named_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace velmara::test {

NamedPipe::NamedPipe(std::string path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
  rescue_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    if (finished_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
    // With O_NONBLOCK this open fails when no reader has the pipe open.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
}

NamedPipe::~NamedPipe() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
  rescue_.join();
}

}  // namespace velmara::test
