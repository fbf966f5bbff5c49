#pragma once

#include <cstdint>
#include <list>

#include "metadata/source/io_source.h"
#include "metadata/trailer/frame_info.h"

namespace extra_info {

// Changes one version of the trailer in place and keeps the ParseInfo in step with the file. No
// operation touches a byte in front of the trailer. Results are those of frame_info.h.
// A failure may leave both half changed; IOTool lets writers change only a copy.
//
// A writer has no state of its own; the source and the ParseInfo must outlive it.
class IWriter {
 public:
  IWriter(IOSource* source, ParseInfo* info) : source_(source), info_(info) {}
  virtual ~IWriter() = default;

  virtual int GetVersion() const = 0;

  // Writes an empty trailer at the ParseInfo's start, which must be the end of the source.
  [[nodiscard]] virtual int CreateExtraInfo() = 0;

  // An operation that neither version offers.
  int Reserved(FrameInfo& /*info*/, const void* /*data*/, int /*len*/) { return kRefused; }

  // Whether WriteFrame would take this record. Logs a refusal.
  virtual bool Accepts(const FrameInfo& info, const void* data, int len) const = 0;

  // Adds a record behind the existing ones and fills in the offset and size of `info`.
  [[nodiscard]] virtual int WriteFrame(FrameInfo& info, const void* data, int len) = 0;

  // Remove the first listed record of the type, and all of them. Having none is a success.
  [[nodiscard]] int DeleteFrame(FrameType type);
  [[nodiscard]] int DeleteFrames(FrameType type);

  // Writes at the end of the source.
  [[nodiscard]] int Append(const void* data, int len);

  // Cuts the whole trailer off the source. The ParseInfo keeps its start, so that the next record
  // is written there.
  [[nodiscard]] int TruncateExtraInfo();

 protected:
  using FrameIterator = std::list<FrameInfo>::iterator;

  virtual int Delete(FrameIterator frame) = 0;

  // Unlists `frame` and moves the records behind it, up to offset `*end`, into its place. The
  // source then ends with them, at the new `*end`.
  int CutOut(FrameIterator frame, int* end);

  IOSource* const source_;
  ParseInfo* const info_;
};

// Holds one metadata and one gyro record, neither of them empty: a write replaces the record of its
// type. The footer belongs to the metadata: while there is none, a fresh reader does not find the
// trailer.
class V2Writer : public IWriter {
 public:
  using IWriter::IWriter;

  int GetVersion() const override { return Version2; }
  // The size stays 0, so the first record overwrites this footer.
  int CreateExtraInfo() override;
  bool Accepts(const FrameInfo& info, const void* data, int len) const override;
  int WriteFrame(FrameInfo& info, const void* data, int len) override;

 private:
  int Delete(FrameIterator frame) override;
  int WriteMetadata(FrameInfo& info, const void* data, int len);
  int WriteGyro(FrameInfo& info, const void* data, int len);

  template <typename Footer>
  int WriteBlock(FrameInfo& info, const void* data, int len, const Footer& footer);
};

// Keeps a chain a chain, and ends every change to an indexed trailer with a fresh index. Refuses
// records of the index's type.
class V3Writer : public IWriter {
 public:
  using IWriter::IWriter;

  int GetVersion() const override { return Version3; }
  // The new trailer holds an empty metadata record.
  int CreateExtraInfo() override;
  bool Accepts(const FrameInfo& info, const void* data, int len) const override;
  int WriteFrame(FrameInfo& info, const void* data, int len) override;

 private:
  int Delete(FrameIterator frame) override;

  int FooterOffset() const;
  bool NeedsIndex(int records_end) const;
  int AppendRecord(FrameType type, FrameFormat format, const void* data, int len);
  int AppendFooter(int footer_offset);
  int Close(int records_end);
};

}  // namespace extra_info
