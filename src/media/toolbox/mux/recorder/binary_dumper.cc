/*
 * Passes buffers to a queue whose thread writes them to the file. `failed_` links the two sides:
 * set at the first error, it turns later writes into nothing and decides the result of `Close`.
 */
#include "media/toolbox/mux/recorder/binary_dumper.h"

#include <cerrno>

#include "base/fd_write.h"
#include "base/log.h"
#include "media/toolbox/mux/recorder/little_endian.h"

namespace tvq {
namespace {

constexpr int kMaxQueuedWrites = 2;

}  // namespace

// A file that does not open counts as the first failure, so writes are ignored and `Close` returns
// false.
BinaryDumper::BinaryDumper(std::string path)
    : path_(std::move(path)),
      file_(chisel::OpenFile(path_, "wb")),
      failed_(!file_),
      queue_(kMaxQueuedWrites, "PacketMetaDumper") {
  LOG_IF(E, !file_) << "failed open file: " << path_;
}

void BinaryDumper::WriteUInt32(uint32_t value) {
  std::vector<uint8_t> bytes;
  AppendLittleEndian<uint32_t>(bytes, value);
  WriteBuffer(std::move(bytes), /*flush=*/false);
}

void BinaryDumper::WriteBuffer(std::vector<uint8_t> bytes, bool flush) {
  if (failed_ || !file_) return;
  queue_.Dispatch([this, bytes = std::move(bytes), flush] { WriteBytes(bytes, flush); });
}

// The file may be a FIFO whose reader goes.
void BinaryDumper::WriteBytes(const std::vector<uint8_t>& bytes, bool flush) {
  // Checked again on the queue's thread, as a write queued before the failure would otherwise
  // leave a gap in the file.
  if (failed_) return;
  chisel::SigpipeBlock block;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size();
  if (!written || (flush && std::fflush(file_.get()) != 0)) {
    block.Absorb(errno);
    Fail();
  }
}

bool BinaryDumper::Close() {
  WaitUntilWritten();
  chisel::SigpipeBlock block;
  // Closing writes out what stdio still buffers, so an error may first show here.
  if (!chisel::CloseFile(file_.release())) {
    block.Absorb(errno);
    Fail();
  }
  return !failed_;
}

void BinaryDumper::Fail() {
  if (!failed_.exchange(true)) LOG(E) << "failed write data to path: " << path_;
}

}  // namespace tvq
