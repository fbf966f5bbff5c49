#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/dispatch_queue.h"
#include "base/file.h"

namespace tvq {

// Writes a file on a thread of its own. A slow disk blocks the caller rather than fill memory.
// After the first failure, which is logged, nothing more is written; a FIFO whose reader has gone
// is such a failure, and raises no SIGPIPE.
class BinaryDumper {
 public:
  // Creates or truncates the file.
  explicit BinaryDumper(std::string path);
  ~BinaryDumper() { Close(); }

  void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
  void WriteUInt32(uint32_t value);
  void WriteBuffer(std::vector<uint8_t> bytes, bool flush);

  void WaitUntilWritten() { queue_.WaitUntilIdle(); }
  // Of the writes that have run so far. From any thread.
  bool failed() const { return failed_; }

  // Waits for the writes and closes the file. True if every byte arrived.
  bool Close();

 private:
  void WriteBytes(const std::vector<uint8_t>& bytes, bool flush);
  void Fail();

  const std::string path_;
  chisel::FilePtr file_;
  std::atomic<bool> failed_ = false;
  chisel::DispatchQueue queue_;
};

}  // namespace tvq
