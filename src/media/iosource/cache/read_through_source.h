#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

#include "media/iosource/io_source.h"
#include "media/iosource/io_source_param.h"

namespace tvq {

// A source that serves what a cache holds, and fetches the rest from an inner source, storing it
// as it passes. Seeks only do bookkeeping: the inner source moves when a miss needs it.
//
// Before the first fetch the known size is compared with the inner source's. If they differ, that
// read fails with `kSourceSizeMismatch`, and later ones read the new file past the cache. Every
// other failure of the inner source is sticky.
//
// `mutex_` is taken before any lock of the cache.
class ReadThroughSource : public IOSource {
 public:
  ~ReadThroughSource() override;

  bool IsSeekable() final;
  bool IsWritable() final { return false; }
  int Read(uint8_t* buffer, int size) final { return Read2(buffer, size, nullptr); }
  // If the cache supplies any of the bytes, also stores how many in `cached_count`, unless null.
  int Read2(uint8_t* buffer, int size, int64_t* cached_count);
  int Write(const uint8_t* buffer, int size) final;
  // A target beyond the end fails with `AVERROR_EOF`, one before the start with AVERROR(EINVAL),
  // and neither moves. After `Interrupt` every seek fails with `AVERROR_EXIT`.
  int64_t Seek(int64_t offset, int whence) final;
  void Interrupt() final;
  int GetLastError() final { return interrupted_ ? AVERROR_EXIT : last_error_.load(); }

 protected:
  // `param` describes the inner source, which is never wrapped for dispose.
  ReadThroughSource(int32_t id, IOSourceParam param);

  // These are called with `mutex_` held.

  // Settles `file_size_` and `seekable_`, or sets `last_error_`. Every operation begins with it.
  virtual void SureInitInfo() = 0;
  // Returns the count copied; 0 on a miss.
  virtual int ReadCached(int64_t offset, std::span<uint8_t> destination) = 0;
  virtual void StoreFetched(int64_t offset, std::span<const uint8_t> bytes) = 0;
  // The cache holds another version of the file, and will be neither read nor written again.
  virtual void DiscardCache() = 0;
  virtual std::string DescribeSeekError(int code) const = 0;

  // The inner source, built on the first call.
  IOSource& SureInitSource();

  const std::string& uri() const { return param_.uri; }
  std::string LoggedUri() const;
  // A negative size as a sticky error.
  static int SizeError(int64_t size);

  std::mutex mutex_;
  int64_t file_size_ = 0;
  int seekable_ = -1;  // 0 or 1 once known.
  std::atomic<int> last_error_ = 0;

 private:
  int Fetch(int64_t offset, std::span<uint8_t> destination);
  int CheckSizeOnce(IOSource& source);
  int MoveSource(IOSource& source, int64_t offset);

  IOSourceParam param_;
  std::atomic<bool> interrupted_ = false;
  int64_t position_ = 0;
  int whence_ = SEEK_SET;  // For the next inner seek; it may carry `AVSEEK_FORCE`.
  int64_t source_position_ = 0;
  int source_whence_ = SEEK_SET;
  bool check_size_once_ = true;
  bool cache_discarded_ = false;

  std::mutex source_mutex_;  // Guards the pointer alone, for `Interrupt`.
  IOSourcePtr source_;
};

}  // namespace tvq
