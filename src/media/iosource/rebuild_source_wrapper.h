#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/iosource/format_cache/abstract_source_cache.h"
#include "media/iosource/io_source.h"
#include "media/iosource/io_source_param.h"

namespace tvq {

// Lets a holder of many open media release a connection that it does not need now. `Dispose`
// destroys the inner chain; the next operation builds another, and reading goes on where it was.
//
// `Dispose`, `GetSourceInfo` and `GetLastError` may come from any thread, like `Interrupt`.
// `read_mutex_` is taken before `state_mutex_`.
class RebuildSourceWrapper final : public IOSource {
 public:
  // `cache` may be empty.
  RebuildSourceWrapper(IOSourceParam param, std::shared_ptr<AbstractSourceCache> cache);
  ~RebuildSourceWrapper() override;

  bool IsSeekable() override;
  bool IsWritable() override { return false; }
  int Read(uint8_t* buffer, int size) override;
  int Write(const uint8_t* buffer, int size) override;
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  // Waits for an operation in progress.
  void Dispose() override;
  IOSourceInfo GetSourceInfo() override;
  // 0 after an interrupt.
  int64_t GetSize() override;
  int GetLastError() override;

 private:
  bool HasSource();
  // These need `read_mutex_`.
  IOSourcePtr GetSource();
  int RestorePosition(IOSource& source);

  IOSourceParam param_;
  const std::shared_ptr<AbstractSourceCache> cache_;
  std::atomic<bool> interrupted_ = false;

  std::mutex read_mutex_;         // Held across calls into the chain, and while it is destroyed.
  int64_t position_ = 0;          // The reader's, from successful results only.
  bool source_in_place_ = false;  // The chain is known to stand at `position_`.
  int64_t cached_size_ = -1;

  std::mutex state_mutex_;
  IOSourcePtr source_;
  std::weak_ptr<IOSource> disposed_source_;  // May still be blocked in a read.
};

}  // namespace tvq
