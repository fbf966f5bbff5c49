#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tvq {

// A source's status, for display and diagnostics. Each kind of source fills what it knows.
struct IOSourceInfo {
  int64_t buffered_bytes = -1;  // Ahead of the reader.
  int64_t buffer_capacity = -1;
  double buffered_percent = -1.0;
  int32_t source_id = 0;
  int64_t received_bytes = 0;  // From the network, so far.
  std::string uri;
};

// The bytes of one location, a local path or a URL, which is opened by the first operation that
// needs it. Errors are FFmpeg's negative codes, and so are the seek modes.
//
// One thread at a time uses a source. Only `Interrupt` may come from any thread at any time.
class IOSource {
 public:
  IOSource(const IOSource&) = delete;
  IOSource& operator=(const IOSource&) = delete;
  virtual ~IOSource() = default;

  virtual bool IsSeekable() = 0;
  virtual bool IsWritable() = 0;

  // Returns the count read, `AVERROR_EOF` at the end, or another error. `BufferedIOSource` and
  // `CurlSource` can also report the end as 0, which an AVIO read callback must not pass on.
  // A negative size, and a null buffer for a size above 0, are refused with AVERROR(EINVAL) and
  // change nothing, except that `CurlSource` keeps the error, as it keeps every other; an HTTP/2
  // source answers a size below 1 with 0.
  virtual int Read(uint8_t* buffer, int size) = 0;
  // Refuses the same arguments as `Read`.
  virtual int Write(const uint8_t* buffer, int size) = 0;

  // `whence` is `SEEK_SET`, `SEEK_CUR` or `SEEK_END`, which return the new position, or
  // `AVSEEK_SIZE`, which returns the size. `AVSEEK_FORCE` may be added and changes nothing.
  virtual int64_t Seek(int64_t /*offset*/, int /*whence*/) { return -1; }

  // Makes a blocked call return promptly, and later reads fail with `AVERROR_EXIT`, for good.
  // `AVIOSource` first hands out what FFmpeg has buffered.
  virtual void Interrupt() = 0;

  // Lets go of the connection, if the source can get it back by itself.
  virtual void Dispose() {}

  virtual IOSourceInfo GetSourceInfo() { return {}; }
  // Negative when unknown, and on failure.
  virtual int64_t GetSize() { return -1; }
  // The error that every further read and seek fails with, or 0. `GetSize` and `IsSeekable` may
  // still answer what was learnt of the location before.
  virtual int GetLastError() { return 0; }

  // A serial number among the sources of one kind, for logs.
  int32_t id() const { return id_; }

 protected:
  explicit IOSource(int32_t id) : id_(id) {}

  // The arguments that `Read` refuses, and a `Write` that can write.
  static bool IsBadBuffer(const uint8_t* buffer, int size) {
    return size < 0 || (buffer == nullptr && size > 0);
  }

  template <typename Kind>
  static int32_t NextId() {
    static std::atomic<int32_t> next = kFirstId;
    return next++;
  }

 private:
  static constexpr int32_t kFirstId = 10000;

  const int32_t id_;
};

using IOSourcePtr = std::shared_ptr<IOSource>;

}  // namespace tvq
