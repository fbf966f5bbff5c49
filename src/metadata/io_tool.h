#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "metadata/source/io_source.h"
#include "metadata/trailer/frame_info.h"

namespace extra_info {

class IReader;
class IWriter;
class StagedTrailer;

// The way into a file's trailer: finds it, lists and reads its records, and changes them in place
// without touching the media in front.
//
// Results are 0, kRefused, kNoTrailer or an error of the source. Writes keep the record list up to
// date, so they need no ReadHeader afterwards. A change is staged as pieces of the old trailer and
// the new bytes, so its memory grows with what it writes, and it cuts or overwrites nothing of the
// trailer until an interim trailer with the new records lies flushed behind the end of the source.
// One that fails, as on a full disk, leaves the trailer as it was, also where a cut frees no room.
// It needs room for the interim, which holds the records from the first changed byte on, besides
// the growth. A deletion without it may write over a record it drops, once that record is marked,
// so that no reader takes it for one of its type. Used by one thread at a time.
class IOTool {
 public:
  // `source` must outlive every call; the destructor does not use it.
  explicit IOTool(IOSource* source);
  virtual ~IOTool();

  IOTool(const IOTool&) = delete;
  IOTool& operator=(const IOTool&) = delete;

  // All 0 while there is no trailer. The size includes the footer.
  int Version() const { return info_.version; }
  int64_t TotalSize() const { return info_.size; }
  int64_t StartOffset() const { return info_.start; }

  // Finds and parses the trailer, trying version 3 first. A failure leaves the tool empty.
  [[nodiscard]] int ReadHeader();

  // Starts an empty trailer at the end of the source. A `version` other than 2 or 3 is refused. A
  // failed write leaves the tool empty.
  [[nodiscard]] int CreateExtraInfo(int version);

  // Describes a source that is a version-3 trailer of `size` bytes and nothing else. ReadHeader
  // keeps this description, unless `mark` is 0 and `size` is -1.
  void SetParseInfo(int mark, int size, const std::vector<FrameInfo>& frames);
  bool IsParseInfoSet() const { return seeded_; }

  // The last listed record of the type, or kRefused.
  [[nodiscard]] int GetFrameInfo(FrameType type, FrameInfo* info) const;
  // Appends every record of the type to `infos` and returns 0.
  int GetFrameInfos(FrameType type, std::vector<FrameInfo>* infos) const;
  std::list<FrameInfo> GetFrameInfoList() const { return info_.frames; }

  // Read `len` bytes from `pos` in a record's payload. Without a trailer they are refused.
  [[nodiscard]] int ReadFrame(FrameType type, void* dst, int len, int pos);
  [[nodiscard]] int ReadFrame(const FrameInfo& info, void* dst, int len, int pos);

  // Read the whole trailer. A `size` other than TotalSize, or a null buffer, is refused.
  [[nodiscard]] int ReadExtraInfo(void* buffer, int size);
  // The caller releases `*data` with delete[], also after a failure. It is null for size 0.
  [[nodiscard]] int ReadExtraInfo(uint8_t** data, int* size);
  [[nodiscard]] int ReadExtraInfo(std::vector<uint8_t>& bytes);

  // Replaces all records of info's type by this one, and fills in its offset and size. A record
  // that the trailer's version cannot hold is refused before anything is removed.
  [[nodiscard]] int WriteFrame(FrameInfo& info, const void* data, int len);
  // The same, but keeps the existing records; version 2 holds one of each type, and replaces it.
  // Writes nothing if `len` is 0.
  [[nodiscard]] int AppendFrame(FrameInfo& info, const void* data, int len);

  // Remove the first listed record of the type, and all of them.
  [[nodiscard]] int DeleteFrame(FrameType type);
  [[nodiscard]] int DeleteFrames(FrameType type);

  // Always kRefused.
  int Reserved(FrameInfo& info, const void* data, int len);

  // Replaces the whole trailer by the caller's bytes, and parses them if they are one.
  [[nodiscard]] int WriteExtraInfo(const void* data, int len);

  // Choose the reader and the writer, as the operations above do. False for a version other than 2
  // or 3, with the tool left as it was.
  bool SetupReader(int version);
  bool SetupWriter(int version);

 private:
  void Start(int version, int64_t start);
  void Clear();
  bool CanWrite() const;
  int FooterOffset() const;
  int FirstOffsetOf(FrameType type) const;
  int FirstWrittenOffset(FrameType type) const;
  struct Interim;
  // Runs `change` on a staged form of the trailer from `offset` on, which is all it may change,
  // and then writes the result into the source. `dropped` lists the records it removes, if that is
  // all it does.
  int Change(int offset, const std::function<int(IWriter& writer)>& change,
             const std::vector<FrameInfo>& dropped = {});
  std::vector<FrameInfo> Dropped(FrameType type, bool all) const;
  Interim PlanInterim(StagedTrailer& staged, int64_t kept, const ParseInfo& changed) const;
  int Commit(StagedTrailer& staged, ParseInfo changed, const std::vector<FrameInfo>& dropped);
  int ReserveFirstStage(int64_t old_end, int64_t new_end, int64_t interim_at, int64_t interim_end);
  int CommitGyroBlockRemoval(const StagedTrailer& staged, ParseInfo changed, int copy_error);
  int CommitOverDroppedRecord(const StagedTrailer& staged, int64_t kept, ParseInfo changed,
                              const std::vector<FrameInfo>& dropped, int copy_error);

  IOSource* const source_;
  ParseInfo info_;
  std::unique_ptr<IReader> reader_;
  std::unique_ptr<IWriter> writer_;
  bool seeded_ = false;
};

}  // namespace extra_info
