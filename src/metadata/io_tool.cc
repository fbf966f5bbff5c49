#include "metadata/io_tool.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "metadata/trailer/layout.h"
#include "metadata/trailer/reader.h"
#include "metadata/trailer/staged_trailer.h"
#include "metadata/trailer/writer.h"

namespace extra_info {
namespace {

std::unique_ptr<IReader> NewReader(int version, IOSource* source, ParseInfo* info) {
  if (version == Version2) return std::make_unique<V2Reader>(source, info);
  if (version == Version3) return std::make_unique<V3Reader>(source, info);
  return nullptr;
}

std::unique_ptr<IWriter> NewWriter(int version, IOSource* source, ParseInfo* info) {
  if (version == Version2) return std::make_unique<V2Writer>(source, info);
  if (version == Version3) return std::make_unique<V3Writer>(source, info);
  return nullptr;
}

// The closing signature ends both footers; a file whose last bytes are these zeros holds no
// trailer there.
constexpr int kSignatureSize = sizeof(layout::Signature);

// A cut that fails, as on a full btrfs, may still have zeroed the rest of the page behind the new
// end.
constexpr int64_t kPageSize = 4096;

int WriteZeros(IOSource* source, int64_t from, int64_t to) {
  if (to <= from) return 0;
  const std::vector<uint8_t> zeros(to - from);
  return source->Write(zeros.data(), static_cast<int>(zeros.size()), from);
}

// Where an interim trailer begins, relative to `start`: in a page of its own behind `end`, which
// no failed cut to `end` touches, and behind at least a signature of zeros that no write touches,
// so that what lies in front of it never ends in a footer.
int64_t InterimOffset(int64_t start, int64_t end) {
  const int64_t after_zeros = start + end + kSignatureSize;
  return (after_zeros + kPageSize - 1) / kPageSize * kPageSize - start;
}

// A byte or two that make a dropped record read as no record of its type while its payload, which
// a deletion on a full disk overwrites, still stands. In an index, the entry's type is zeroed,
// which readers skip. In a chain, the type in the record's header is zeroed, which makes it an
// outdated index, as the format leaves those; the last record of a chain also takes a format other
// than the index's, or its payload would be read as an index.
struct Mark {
  int64_t position = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> old;
};

// The records that a deletion moves are read from behind the new end, where marks may stand, in
// an outdated index: they go down as they were.
TrailerPieces Unmarked(TrailerPieces pieces, int64_t start, const std::vector<Mark>& marks) {
  for (const Mark& mark : marks) {
    const int64_t at = mark.position - start;
    const int64_t end = at + std::ssize(mark.old);
    TrailerPieces parts;
    for (const TrailerPiece& piece : pieces) {
      const int64_t from = std::max(at, piece.old);
      const int64_t to = std::min(end, piece.old + piece.length);
      if (piece.old < 0 || from >= to) {
        parts.push_back(piece);
        continue;
      }
      if (from > piece.old) parts.push_back({.length = from - piece.old, .old = piece.old});
      parts.push_back(HeldPiece({mark.old.begin() + (from - at), mark.old.begin() + (to - at)}));
      if (to < piece.old + piece.length) {
        parts.push_back({.length = piece.old + piece.length - to, .old = to});
      }
    }
    pieces = std::move(parts);
  }
  return pieces;
}

// Plans the marks of the `dropped` records of the version-3 trailer that `info` describes, and
// checks on a staged form of the marked trailer that readers then find every other record as now,
// and none of them, nor the index, between the offsets `zone_begin` and `zone_end` or over a mark.
bool PlanMarks(IOSource* source, const ParseInfo& info, const std::vector<FrameInfo>& dropped,
               int64_t zone_begin, int64_t zone_end, std::vector<Mark>* marks) {
  const int64_t start = info.start;
  ParseInfo fresh{.version = Version3};
  if (V3Reader(source, &fresh).ReadHeader() != 0 || fresh.start != start ||
      fresh.size != info.size) {
    return false;
  }
  const auto records = [](const std::list<FrameInfo>& frames) {
    std::vector<FrameInfo> kept;
    std::ranges::copy_if(frames, std::back_inserter(kept),
                         [](const FrameInfo& frame) { return frame.type != FrameTypeIndex; });
    return kept;
  };
  if (!std::ranges::is_permutation(records(fresh.frames), records(info.frames))) return false;

  // A fresh reader lists an index first; a chain whose last record looks like one is indexed.
  const bool indexed = !fresh.frames.empty() && fresh.frames.front().type == FrameTypeIndex &&
                       fresh.frames.front().format == FrameFormatBinary;
  std::vector<layout::IndexEntry> index;
  if (indexed) {
    const FrameInfo& entry = fresh.frames.front();
    index.resize(entry.size / layout::kIndexEntrySize);
    if (source->Read(index.data(), static_cast<int>(index.size()) * layout::kIndexEntrySize,
                     start + entry.offset) != 0) {
      return false;
    }
  }
  std::list<FrameInfo> expected = fresh.frames;
  std::vector<FrameInfo> dead;
  for (const FrameInfo& frame : dropped) {
    const auto listed = std::ranges::find(expected, frame);
    if (frame.type == FrameTypeIndex || listed == expected.end()) return false;
    if (indexed) {
      const auto entry = std::ranges::find_if(index, [&](const layout::IndexEntry& entry) {
        return entry.type == frame.type && entry.format == frame.format &&
               entry.size == static_cast<uint32_t>(frame.size) &&
               entry.offset == static_cast<uint32_t>(frame.offset);
      });
      if (entry == index.end()) return false;
      entry->type = FrameTypeIndex;
      // The type is an entry's first byte, and a header's second, behind the format.
      const int64_t position = start + fresh.frames.front().offset +
                               (entry - index.begin()) * int64_t{layout::kIndexEntrySize};
      marks->push_back({position, {FrameTypeIndex}, {frame.type}});
      expected.erase(listed);
      continue;
    }
    const int64_t header = start + int64_t{frame.offset} + frame.size;
    layout::RecordHeader stored{};
    if (source->Read(&stored, sizeof(stored), header) != 0 || stored.format != frame.format ||
        stored.type != frame.type || stored.size != frame.size) {
      return false;
    }
    const bool last =
        header - start + layout::kRecordHeaderSize + layout::kV3FooterSize == info.size;
    const FrameFormat format =
        last && frame.format == FrameFormatBinary ? FrameFormatProtobuf : frame.format;
    marks->push_back({header, {format, FrameTypeIndex}, {frame.format, frame.type}});
    *listed = {FrameTypeIndex, format, frame.offset, frame.size};
    dead.push_back(*listed);
  }

  StagedTrailer view(source, start, start, info.size);
  for (const Mark& mark : *marks) {
    if (view.Write(mark.bytes.data(), static_cast<int>(mark.bytes.size()), mark.position) != 0) {
      return false;
    }
  }
  ParseInfo marked{.version = Version3};
  if (V3Reader(&view, &marked).ReadHeader() != 0 || marked.start != start ||
      marked.size != info.size || marked.frames != expected) {
    return false;
  }
  return std::ranges::none_of(marked.frames, [&](const FrameInfo& frame) {
    const int64_t end = int64_t{frame.offset} + frame.size + layout::kRecordHeaderSize;
    const auto overlaps = [&](int64_t begin, int64_t until) {
      return frame.offset < until && end > begin;
    };
    // The index holds the marks of its entries.
    const bool marked_index = indexed && &frame == &marked.frames.front();
    return std::ranges::find(dead, frame) == dead.end() &&
           (overlaps(zone_begin, zone_end) ||
            (!marked_index && std::ranges::any_of(*marks, [&](const Mark& mark) {
              const int64_t at = mark.position - start;
              return overlaps(at, at + std::ssize(mark.bytes));
            })));
  });
}

// Writes the marks, or the bytes they replace, up to the first that fails.
int WriteMarks(IOSource* source, const std::vector<Mark>& marks, bool old) {
  for (const Mark& mark : marks) {
    const std::vector<uint8_t>& bytes = old ? mark.old : mark.bytes;
    if (const int error =
            source->Write(bytes.data(), static_cast<int>(bytes.size()), mark.position)) {
      return error;
    }
  }
  return 0;
}

}  // namespace

// A trailer in which a fresh reader finds the new records. Its bytes go `offset` bytes behind the
// trailer's start, behind both the old and the new end and a gap of zeros, so they cover none of
// the bytes that the change overwrites. For version 3 it reaches back to the trailer's start: it
// holds copies of the records that the change moves or writes, and an index onto them and onto the
// records in front of the change, which stay in place. Where that is not smaller, and for version
// 2, which has no index, it is a whole copy of the new trailer with a start of its own.
struct IOTool::Interim {
  int64_t offset = 0;
  TrailerPieces pieces = {};
  ParseInfo description = {};
  bool whole_copy = true;
};

IOTool::IOTool(IOSource* source) : source_(source) {}

IOTool::~IOTool() = default;

int IOTool::ReadHeader() {
  if (seeded_) return 0;
  int result = kNoTrailer;
  for (const int version : {Version3, Version2}) {
    Start(version, 0);
    result = reader_->ReadHeader();
    if (result == 0) return 0;
  }
  Clear();
  return result;
}

int IOTool::CreateExtraInfo(int version) {
  if (version != Version2 && version != Version3) return kRefused;
  int64_t source_size = 0;
  if (const int error = source_->GetSize(&source_size)) return error;
  Start(version, source_size);
  const int result = Change(0, [](IWriter& writer) { return writer.CreateExtraInfo(); });
  if (result != 0) Clear();
  return result;
}

void IOTool::SetParseInfo(int mark, int size, const std::vector<FrameInfo>& frames) {
  seeded_ = mark != 0 || size != -1;
  Start(Version3, 0);
  reader_->SetRange(0, std::max(size, 0));
  for (const FrameInfo& frame : frames) reader_->AddFrameInfo(frame);
}

int IOTool::GetFrameInfo(FrameType type, FrameInfo* info) const {
  const FrameInfo* frame = FindFrame(info_, type);
  if (!frame) return kRefused;
  *info = *frame;
  return 0;
}

int IOTool::GetFrameInfos(FrameType type, std::vector<FrameInfo>* infos) const {
  std::ranges::copy_if(info_.frames, std::back_inserter(*infos),
                       [type](const FrameInfo& frame) { return frame.type == type; });
  return 0;
}

int IOTool::ReadFrame(FrameType type, void* dst, int len, int pos) {
  if (!reader_) {
    LOG(E) << "parse reader is empty, can not read frame";
    return kRefused;
  }
  return reader_->ReadFrame(type, dst, len, pos);
}

int IOTool::ReadFrame(const FrameInfo& info, void* dst, int len, int pos) {
  if (!reader_) {
    LOG(E) << "parse reader is empty, can not read frame";
    return kRefused;
  }
  return reader_->ReadFrame(info, dst, len, pos);
}

int IOTool::ReadExtraInfo(void* buffer, int size) {
  if (buffer == nullptr || size != TotalSize()) {
    LOG(E) << "read extra info of " << size << " bytes, the trailer has " << TotalSize();
    return kRefused;
  }
  return source_->Read(buffer, size, info_.start);
}

int IOTool::ReadExtraInfo(uint8_t** data, int* size) {
  *size = info_.size;
  *data = *size > 0 ? new uint8_t[*size] : nullptr;
  return *data ? ReadExtraInfo(*data, *size) : 0;
}

int IOTool::ReadExtraInfo(std::vector<uint8_t>& bytes) {
  bytes.resize(info_.size);
  return bytes.empty() ? 0 : ReadExtraInfo(bytes.data(), info_.size);
}

int IOTool::WriteFrame(FrameInfo& info, const void* data, int len) {
  if (!CanWrite() || !writer_->Accepts(info, data, len)) return kRefused;
  return Change(FirstWrittenOffset(info.type), [&](IWriter& writer) {
    if (const int error = writer.DeleteFrames(info.type)) return error;
    return writer.WriteFrame(info, data, len);
  });
}

int IOTool::AppendFrame(FrameInfo& info, const void* data, int len) {
  if (len == 0) return 0;
  if (!CanWrite() || !writer_->Accepts(info, data, len)) return kRefused;
  const int offset = info_.version == Version2 ? FirstWrittenOffset(info.type) : FooterOffset();
  return Change(offset, [&](IWriter& writer) { return writer.WriteFrame(info, data, len); });
}

int IOTool::DeleteFrame(FrameType type) {
  if (!CanWrite()) return kRefused;
  return Change(
      FirstOffsetOf(type), [type](IWriter& writer) { return writer.DeleteFrame(type); },
      Dropped(type, false));
}

int IOTool::DeleteFrames(FrameType type) {
  if (!CanWrite()) return kRefused;
  return Change(
      FirstOffsetOf(type), [type](IWriter& writer) { return writer.DeleteFrames(type); },
      Dropped(type, true));
}

int IOTool::Reserved(FrameInfo& info, const void* data, int len) {
  return CanWrite() ? writer_->Reserved(info, data, len) : kRefused;
}

int IOTool::WriteExtraInfo(const void* data, int len) {
  if (len < 0 || (len > 0 && !data)) return kRefused;
  if (info_.size > 0) {
    const auto replace = [&](IWriter& writer) {
      if (const int error = writer.TruncateExtraInfo()) return error;
      return writer.Append(data, len);
    };
    if (const int error = Change(0, replace)) return error;
    Clear();
  } else {
    int64_t source_size = 0;
    if (const int error = source_->GetSize(&source_size)) return error;
    // What part of the bytes fits, as on a full disk, is cut off again.
    if (const int error = source_->Write(data, len, IOSource::kAtEnd)) {
      std::ignore = source_->Truncate(source_size);
      return error;
    }
  }
  std::ignore = ReadHeader();
  return 0;
}

bool IOTool::SetupReader(int version) {
  auto reader = NewReader(version, source_, &info_);
  if (!reader) return false;
  reader_ = std::move(reader);
  return true;
}

bool IOTool::SetupWriter(int version) {
  auto writer = NewWriter(version, source_, &info_);
  if (!writer) return false;
  writer_ = std::move(writer);
  return true;
}

// `version` is 2 or 3.
void IOTool::Start(int version, int64_t start) {
  info_ = {.version = version, .start = start};
  std::ignore = SetupWriter(version);
  std::ignore = SetupReader(version);
}

void IOTool::Clear() {
  info_ = {};
  reader_.reset();
  writer_.reset();
  seeded_ = false;
}

// A writer that was set up without a trailer would take the media for one.
bool IOTool::CanWrite() const { return writer_ && writer_->GetVersion() == info_.version; }

// Of the longer of the two footers, so that it serves both versions.
int IOTool::FooterOffset() const { return std::max(info_.size - layout::kV3FooterSize, 0); }

// Where replacing or deleting the records of a type begins to change the trailer. A version-2
// trailer left without records loses what lies in front of them too.
int IOTool::FirstOffsetOf(FrameType type) const {
  const auto of_type = [type](const FrameInfo& frame) { return frame.type == type; };
  if (info_.version == Version2 && std::ranges::all_of(info_.frames, of_type)) return 0;
  int offset = FooterOffset();
  for (const FrameInfo& frame : info_.frames) {
    if (frame.type == type) offset = std::clamp(frame.offset, 0, offset);
  }
  return offset;
}

// Where a write of the type begins to change the trailer. Version 2 cuts the metadata off, to
// write it again behind the new record.
int IOTool::FirstWrittenOffset(FrameType type) const {
  const int offset = FirstOffsetOf(type);
  return info_.version == Version2 ? std::min(offset, FirstOffsetOf(FrameTypeMetadata)) : offset;
}

// The records that deleting the first listed one of the type, or `all` of them, removes.
std::vector<FrameInfo> IOTool::Dropped(FrameType type, bool all) const {
  std::vector<FrameInfo> dropped;
  for (const FrameInfo& frame : info_.frames) {
    if (frame.type != type) continue;
    dropped.push_back(frame);
    if (!all) break;
  }
  return dropped;
}

int IOTool::Change(int offset, const std::function<int(IWriter& writer)>& change,
                   const std::vector<FrameInfo>& dropped) {
  int64_t source_size = 0;
  if (const int error = source_->GetSize(&source_size)) return error;
  const int64_t first_change = info_.start + offset;
  if (first_change > source_size || source_size - info_.start > layout::kMaxTrailerSize) {
    return kRefused;
  }
  StagedTrailer staged(source_, info_.start, first_change, source_size - info_.start);
  ParseInfo changed = info_;
  const auto writer = NewWriter(info_.version, &staged, &changed);
  if (!writer) return kRefused;
  if (const int error = change(*writer)) return error;
  return Commit(staged, std::move(changed), dropped);
}

IOTool::Interim IOTool::PlanInterim(StagedTrailer& staged, int64_t kept,
                                    const ParseInfo& changed) const {
  const int64_t new_size = staged.new_size();
  Interim whole{.offset = InterimOffset(info_.start, std::max(staged.old_size(), new_size)),
                .pieces = staged.Slice(0, new_size),
                .description = changed};
  whole.description.start += whole.offset;
  if (info_.version != Version3 || !staged.MovesOnlyDown(kept)) return whole;

  ParseInfo fresh{.version = Version3};
  V3Reader reader(&staged, &fresh);
  if (reader.ReadHeader() != 0 || fresh.start != info_.start || fresh.size != new_size) {
    return whole;
  }
  Interim interim{.offset = whole.offset, .whole_copy = false};
  std::list<FrameInfo> records;
  int64_t end = interim.offset;
  for (FrameInfo frame : fresh.frames) {
    if (frame.type == FrameTypeIndex) continue;
    // Each copy keeps the header behind its payload, so that no two records share an offset, by
    // which readers tell records of one type apart, also where one of them is empty.
    if (int64_t{frame.offset} + frame.size > kept) {
      const int64_t length = int64_t{frame.size} + layout::kRecordHeaderSize;
      std::ranges::move(staged.Slice(frame.offset, length), back_inserter(interim.pieces));
      frame.offset = static_cast<int>(std::min(end, layout::kMaxTrailerSize));
      end += length;
    }
    records.push_back(frame);
  }
  const int64_t index_size = std::ssize(records) * layout::kIndexEntrySize;
  const int64_t size = end + index_size + layout::kRecordHeaderSize + layout::kV3FooterSize;
  if (size > layout::kMaxTrailerSize || size - interim.offset > new_size) return whole;

  std::vector<uint8_t> tail(index_size + layout::kRecordHeaderSize + layout::kV3FooterSize);
  uint8_t* out = tail.data();
  for (const FrameInfo& frame : records) {
    const layout::IndexEntry entry{frame.type, frame.format, static_cast<uint32_t>(frame.size),
                                   static_cast<uint32_t>(frame.offset)};
    out = std::copy_n(reinterpret_cast<const uint8_t*>(&entry), sizeof(entry), out);
  }
  const layout::RecordHeader header{FrameFormatBinary, FrameTypeIndex,
                                    static_cast<int32_t>(index_size)};
  out = std::copy_n(reinterpret_cast<const uint8_t*>(&header), sizeof(header), out);
  const layout::V3Footer footer{.trailer_size = static_cast<uint32_t>(size)};
  std::copy_n(reinterpret_cast<const uint8_t*>(&footer), sizeof(footer), out);
  interim.pieces.push_back(HeldPiece(std::move(tail)));

  records.push_front(
      {FrameTypeIndex, FrameFormatBinary, static_cast<int>(end), static_cast<int>(index_size)});
  interim.description = {.version = Version3,
                         .start = info_.start,
                         .size = static_cast<int>(size),
                         .frames = std::move(records)};
  return interim;
}

// Until the interim trailer lies flushed behind the old one, a failure costs nothing but what it
// appended. It is written before the growth in front of it, which alone would end the file in the
// new footer over old bytes. From then on the file ends in the new records: first in the interim
// trailer, and after the cut in the new bytes that were written in place. A failure in that second
// stage leaves the interim as the trailer, and the change holds.
int IOTool::Commit(StagedTrailer& staged, ParseInfo changed,
                   const std::vector<FrameInfo>& dropped) {
  const int64_t start = info_.start;
  const int64_t old_size = staged.old_size();
  const int64_t new_size = staged.new_size();
  int64_t kept = 0;
  if (const int error = staged.FirstDifference(&kept)) return error;
  const int64_t common = std::min(old_size, new_size);
  const auto grow = [&] {
    return WritePieces(source_, start, staged.Slice(old_size, new_size - old_size),
                       start + old_size);
  };

  if (kept >= common) {
    // The old bytes are kept or cut off, but none is overwritten: no copy is needed. Earlier
    // growth is made durable first, so that it cannot land behind the cut.
    const auto cut = [&] {
      const int error = source_->Flush();
      return error ? error : source_->Truncate(start + new_size);
    };
    if (const int error = new_size < old_size ? cut() : grow()) {
      if (new_size > old_size) std::ignore = source_->Truncate(start + old_size);
      return error;
    }
    info_ = std::move(changed);
    return 0;
  }

  const Interim interim = PlanInterim(staged, kept, changed);
  int64_t interim_end = start + interim.offset;
  for (const TrailerPiece& piece : interim.pieces) interim_end += piece.length;
  int error =
      ReserveFirstStage(start + old_size, start + new_size, start + interim.offset, interim_end);
  if (!error) error = WritePieces(source_, start, interim.pieces, start + interim.offset);
  if (!error) error = grow();
  if (!error) error = source_->Flush();
  if (error) {
    std::ignore = source_->Truncate(start + old_size);
    // The roads without an interim overwrite old bytes, which must not land before the cut.
    if (new_size >= old_size || source_->Flush() != 0) return error;
    if (info_.version == Version2) return CommitGyroBlockRemoval(staged, std::move(changed), error);
    return CommitOverDroppedRecord(staged, kept, std::move(changed), dropped, error);
  }

  // A whole copy leaves the bytes in front of it dead, but they end in the zeros of the gap: a
  // later change that cuts back to the copy's start leaves no footer.
  const TrailerPieces in_place =
      interim.whole_copy ? TrailerPieces{{.length = common - kept, .old = interim.offset + kept}}
                         : staged.Slice(kept, common - kept);
  error = WritePieces(source_, start, in_place, start + kept);
  if (!error) error = source_->Flush();
  if (!error) error = source_->Truncate(start + new_size);
  if (error) {
    LOG(W) << "the changed trailer stays behind the bytes it could not replace, error " << error;
    info_ = interim.description;
    return 0;
  }
  info_ = std::move(changed);
  return 0;
}

// The room for all that the first stage writes behind the old end, the growth and the interim,
// so that where there is not enough, as on a nearly full disk, it fails before writing any: a
// copy-on-write file system may refuse the cut that would take a part-written interim off again,
// and leave the file ending in it. A source that cannot reserve goes on without.
int IOTool::ReserveFirstStage(int64_t old_end, int64_t new_end, int64_t interim_at,
                              int64_t interim_end) {
  int error = new_end > old_end ? source_->Reserve(old_end, new_end - old_end) : 0;
  if (!error) error = source_->Reserve(interim_at, interim_end - interim_at);
  return error == IOSource::kCannotReserve ? 0 : error;
}

// Without room for the interim, a version-2 gyro block can still go where the new trailer, the
// metadata and footer behind it, fits inside the gyro payload. With the block's signature zeroed
// the old trailer already reads as the new one, metadata alone; then the new trailer goes over the
// gyro payload, and a cut ends the file in it. At no point does the file hold neither.
int IOTool::CommitGyroBlockRemoval(const StagedTrailer& staged, ParseInfo changed, int copy_error) {
  const FrameInfo* gyro = FindFrame(info_, FrameTypeGyro);
  const FrameInfo* metadata = FindFrame(info_, FrameTypeMetadata);
  const int64_t new_size = staged.new_size();
  const TrailerPieces pieces = staged.Slice(0, new_size);
  if (!gyro || !metadata || gyro->offset != 0 || changed.frames.size() != 1 ||
      changed.frames.front().type != FrameTypeMetadata || new_size > gyro->size ||
      pieces.size() != 1 || pieces.front().old != metadata->offset ||
      staged.old_size() != pieces.front().old + new_size) {
    return copy_error;
  }
  const int64_t start = info_.start;
  // A failed cut may zero the rest of the page behind the new end too, which must not reach the
  // metadata.
  const int64_t page_end = (start + new_size + kPageSize - 1) / kPageSize * kPageSize - start;
  if (page_end > metadata->offset) return copy_error;
  const int64_t signature = start + gyro->size + layout::kV2GyroFooterSize - kSignatureSize;
  if (const int error = WriteZeros(source_, signature, signature + kSignatureSize)) return error;
  int error = source_->Flush();
  if (!error) error = WritePieces(source_, start, pieces, start);
  if (!error) error = source_->Flush();
  if (!error) error = source_->Truncate(start + new_size);
  if (error) {
    LOG(W) << "the metadata stays behind the gyro block it could not replace, error " << error;
    changed.start = start + metadata->offset;
  }
  info_ = std::move(changed);
  return 0;
}

// Without room for the interim trailer, as on a full disk, a change that only drops records can
// still be made where all it writes, a footer and an index and the records behind the dropped one
// moved down, fits inside the payload of a record it drops, with the rest of the page where it
// ends, which a failed cut may zero: the new bytes go there, and a cut then ends the file in them.
// The records it moves are read from behind the new end, which nothing overwrites. Before any byte
// of a dropped record changes, marks make it read as no record of its type, and are flushed; at no
// point does a reader find it with other bytes. Where the change then fails, as on a nearly full
// copy-on-write disk, which may refuse any write or cut, what it overwrote is put back, and the
// marks last; if that fails too, the dropped records stay marked, and the deletion holds. The bytes
// are held for that, so the change may write no more than a block.
int IOTool::CommitOverDroppedRecord(const StagedTrailer& staged, int64_t kept, ParseInfo changed,
                                    const std::vector<FrameInfo>& dropped, int copy_error) {
  const int64_t new_size = staged.new_size();
  const TrailerPieces written = staged.Slice(kept, new_size - kept);
  const auto untouched = [&](const TrailerPiece& piece) {
    return piece.old < 0 || piece.old + piece.length <= kept || piece.old >= new_size;
  };
  // A record that stays lies in front of the change, or moves down whole from behind its end.
  const auto stays_readable = [&](const FrameInfo& frame) {
    if (int64_t{frame.offset} + frame.size <= kept) return true;
    const TrailerPieces record =
        staged.Slice(frame.offset, int64_t{frame.size} + layout::kRecordHeaderSize);
    return std::ranges::all_of(record,
                               [&](const TrailerPiece& piece) { return piece.old >= new_size; });
  };
  const int64_t start = info_.start;
  // A failed cut may zero the rest of the page behind the new end too: the record that holds the
  // new bytes holds that rest as well, so that no other byte can change.
  const int64_t page_end = (start + new_size + kPageSize - 1) / kPageSize * kPageSize - start;
  const auto holds_new_bytes = [&](const FrameInfo& frame) {
    return frame.offset <= kept && page_end <= int64_t{frame.offset} + frame.size;
  };
  std::vector<Mark> marks;
  if (new_size - kept > IOSource::kCopyBlock || !std::ranges::all_of(written, untouched) ||
      !std::ranges::all_of(changed.frames, stays_readable) ||
      std::ranges::none_of(dropped, holds_new_bytes) ||
      !PlanMarks(source_, info_, dropped, kept, new_size, &marks)) {
    return copy_error;
  }
  // After a failure the tool lists what readers find. Where the marks stand, the records are gone;
  // once all are, the deletion holds.
  const auto settle = [&](int error) {
    ParseInfo found{.version = Version3};
    if (V3Reader(source_, &found).ReadHeader() != 0) return error;
    const bool some_listed = std::ranges::any_of(dropped, [&](const FrameInfo& frame) {
      return std::ranges::any_of(found.frames, [&](const FrameInfo& listed) {
        return listed.type == frame.type && listed.offset == frame.offset &&
               listed.size == frame.size;
      });
    });
    info_ = std::move(found);
    if (some_listed) return error;
    LOG(W) << "the dropped records stay in the trailer, marked as outdated, error " << error;
    return 0;
  };

  if (int error = WriteMarks(source_, marks, false);
      error != 0 || (error = source_->Flush()) != 0) {
    std::ignore = WriteMarks(source_, marks, true);
    std::ignore = source_->Flush();
    return settle(error);
  }
  std::vector<uint8_t> overwritten(page_end - kept);
  int error = source_->Read(overwritten.data(), static_cast<int>(overwritten.size()), start + kept);
  if (error) {
    std::ignore = WriteMarks(source_, marks, true);
    std::ignore = source_->Flush();
    return settle(error);
  }
  error = WritePieces(source_, start, Unmarked(written, start, marks), start + kept);
  if (!error) error = source_->Flush();
  if (!error) error = source_->Truncate(start + new_size);
  if (!error) {
    info_ = std::move(changed);
    return 0;
  }

  // All that changed lies in the dropped payload that holds the new bytes, behind the marks.
  if (source_->Write(overwritten.data(), static_cast<int>(overwritten.size()), start + kept) == 0 &&
      source_->Flush() == 0 && WriteMarks(source_, marks, true) == 0) {
    std::ignore = source_->Flush();
  }
  return settle(error);
}

}  // namespace extra_info
