#pragma once

#include <mutex>

#include "media/iosource/io_source.h"

namespace tvq {

// Holds a source that one thread sets and reads while another may interrupt it. An interrupt also
// reaches the sources that are set later.
class SourceSlot {
 public:
  void Set(IOSourcePtr source) {
    const std::lock_guard lock(mutex_);
    source_.swap(source);  // The old one, which may have a thread to join, goes after the lock.
    if (interrupted_ && source_) source_->Interrupt();
  }

  IOSourcePtr Get() const {
    const std::lock_guard lock(mutex_);
    return source_;
  }

  void Interrupt() {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    if (source_) source_->Interrupt();
  }

 private:
  mutable std::mutex mutex_;
  IOSourcePtr source_;
  bool interrupted_ = false;
};

}  // namespace tvq
