#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>

#include "metadata/source/io_source.h"
#include "metadata/trailer/frame_info.h"

namespace extra_info {

// Parses one version of the trailer into a ParseInfo and reads its records. Results are those of
// frame_info.h. A reader has no state of its own; the source and the ParseInfo must outlive it.
class IReader {
 public:
  IReader(IOSource* source, ParseInfo* info) : source_(source), info_(info) {}
  virtual ~IReader() = default;

  virtual int GetVersion() const = 0;

  // Fills the ParseInfo. A trailer that is damaged in front of its footer gives the records that
  // can still be found.
  [[nodiscard]] virtual int ReadHeader() = 0;

  // Positions the caller's stream over the same file at the record's payload. Reads nothing.
  [[nodiscard]] virtual int ReadFrame(FrameType type, std::istream& stream) = 0;

  // Both read `len` bytes from `pos` in the payload, and refuse a range that leaves it. Of several
  // records of a type, the last listed one counts.
  [[nodiscard]] virtual int ReadFrame(const FrameInfo& info, void* dst, int len, int pos) = 0;
  [[nodiscard]] int ReadFrame(FrameType type, void* dst, int len, int pos);

  // Reads the first bytes of the trailer.
  [[nodiscard]] int ReadHeadBytes(void* dst, uint8_t count);

  std::list<FrameInfo> GetFrameInfoList() const { return info_->frames; }
  void AddFrameInfo(const FrameInfo& frame) { info_->frames.push_back(frame); }
  void SetRange(int start, int size);

 protected:
  int ReadPayload(const FrameInfo& frame, void* dst, int len, int pos);

  IOSource* const source_;
  ParseInfo* const info_;
};

// Lists the metadata, then the gyro block if there is one.
class V2Reader : public IReader {
 public:
  using IReader::IReader;
  using IReader::ReadFrame;

  int GetVersion() const override { return Version2; }
  int ReadHeader() override;
  int ReadFrame(FrameType type, std::istream& stream) override;
  // Goes by the type alone.
  int ReadFrame(const FrameInfo& info, void* dst, int len, int pos) override;

 private:
  void AddGyroBlock();
};

// Lists a chain from its last record to its first. Of an indexed trailer it lists the index record,
// then the entries in their order.
class V3Reader : public IReader {
 public:
  // Cameras write a few dozen records. The limit keeps a length that reaches into zero-filled media
  // from being read as millions of empty ones.
  static constexpr int kMaxRecords = 1 << 16;

  using IReader::IReader;
  using IReader::ReadFrame;

  int GetVersion() const override { return Version3; }
  int ReadHeader() override;
  int ReadFrame(FrameType type, std::istream& stream) override;
  // Goes by type and offset.
  int ReadFrame(const FrameInfo& info, void* dst, int len, int pos) override;

 private:
  class FileEnd;

  int ReadChain(const FileEnd& file_end);
  int ReadIndex(const FileEnd& file_end, const FrameInfo& index);
};

// Return 0 if the source ends with a footer of that version, whatever lengths the footer gives.
[[nodiscard]] int CheckV2Footer(IOSource* source);
[[nodiscard]] int CheckV3Footer(IOSource* source);

}  // namespace extra_info
