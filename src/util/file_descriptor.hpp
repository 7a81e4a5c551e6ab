#pragma once
// An owned file descriptor, closed when it goes, and the whole-buffer write.

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "util/os_error.hpp"
#include "util/result.hpp"

namespace vantrel {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now so that a failing close, which can report a lost write, is
  // seen. Linux closes the descriptor even when close is interrupted.
  Result<void> close() {
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
      return std::unexpected(last_os_error());
    }
    return {};
  }

 private:
  int fd_;
};

// Writes all of `bytes`, going on after short writes and interruptions.
// The error is the OS error text.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace vantrel
