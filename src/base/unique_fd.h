#pragma once

#include <unistd.h>

#include <utility>

namespace chisel {

// Owns a file descriptor; negative means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd() { Close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // False if the system reports an error, which after a write may mean lost data.
  bool Close() { return fd_ < 0 || close(release()) == 0; }

 private:
  int fd_ = -1;
};

}  // namespace chisel
