/*
 * Locates a trailer from the end of the file backwards and lists its records in the shared
 * ParseInfo. ReadHeader has to run first: it checks the footer, sets the start and size, and
 * appends the records, whose offsets count from that start. It does not clear the list, so a
 * second run on the same ParseInfo would list them twice. The ReadFrame calls then look a record
 * up in the list and either read its payload through the source or position a stream at it.
 */
#include "metadata/trailer/reader.h"

#include <algorithm>
#include <array>
#include <istream>
#include <vector>

#include "base/log.h"
#include "metadata/trailer/layout.h"

namespace extra_info {
namespace {

constexpr char kNoFrameFound[] = "no frame found. type: ";

template <typename Block>
int ReadBlockEndingAt(IOSource& source, int64_t end, Block* block) {
  return source.Read(block, sizeof(Block), end - int64_t{sizeof(Block)});
}

}  // namespace

int IReader::ReadFrame(FrameType type, void* dst, int len, int pos) {
  const FrameInfo* frame = FindFrame(*info_, type);
  if (!frame) {
    LOG(E) << kNoFrameFound << int{type};
    return kRefused;
  }
  return ReadPayload(*frame, dst, len, pos);
}

int IReader::ReadHeadBytes(void* dst, uint8_t count) {
  return source_->Read(dst, count, info_->start);
}

// Leaves the listed records as they are. Their offsets count from the start, so moving it moves
// every payload position with it.
void IReader::SetRange(int start, int size) {
  info_->start = start;
  info_->size = size;
}

int IReader::ReadPayload(const FrameInfo& frame, void* dst, int len, int pos) {
  // Widening pos keeps the sum from overflowing int. In a payload of 100 bytes, pos 90 allows a
  // len of 10 but not 11.
  if (len < 0 || pos < 0 || int64_t{pos} + len > frame.size) {
    LOG(E) << "read frame out of range.";
    return kRefused;
  }
  return source_->Read(dst, len, info_->start + frame.offset + pos);
}

int V2Reader::ReadHeader() {
  int64_t file_size = 0;
  if (const int error = source_->GetSize(&file_size)) return error;
  if (file_size < layout::kV2FooterSize) return kNoTrailer;
  layout::V2Footer footer;
  if (const int error = ReadBlockEndingAt(*source_, file_size, &footer)) return error;

  const int64_t size = int64_t{footer.metadata_size} + layout::kV2FooterSize;
  // The size was summed in 64 bits, so a huge metadata_size cannot wrap around and pass. In a file
  // of 1000 bytes, a metadata_size of 960 puts the start at 0, and 961 is refused.
  if (!footer.IsValid() || size > std::min(file_size, layout::kMaxTrailerSize)) return kNoTrailer;
  info_->start = file_size - size;
  info_->size = static_cast<int>(size);
  // Offset 0 holds only while no gyro block is found; AddGyroBlock corrects it otherwise.
  AddFrameInfo({FrameTypeMetadata, FrameFormatJson, 0, static_cast<int>(footer.metadata_size)});
  AddGyroBlock();
  return 0;
}

// The gyro block is optional, so whatever goes wrong here, a failed read included, leaves the
// trailer with its metadata alone.
void V2Reader::AddGyroBlock() {
  layout::V2GyroFooter footer;
  if (info_->start < layout::kV2GyroFooterSize) return;
  if (ReadBlockEndingAt(*source_, info_->start, &footer) != 0 || !footer.IsValid()) return;
  const int64_t block_size = int64_t{footer.gyro_size} + layout::kV2GyroFooterSize;
  if (block_size > std::min(info_->start, layout::kMaxTrailerSize - info_->size)) return;

  // The trailer now begins at the gyro bytes. With a gyro_size of 1000 the block takes 1044 bytes:
  // the start moves back by 1044 and the metadata's offset goes from 0 to 1044, which keeps its
  // place in the file.
  info_->start -= block_size;
  info_->size += static_cast<int>(block_size);
  // back() is still the metadata here, so this has to come before the gyro record is added.
  info_->frames.back().offset = static_cast<int>(block_size);
  AddFrameInfo({FrameTypeGyro, FrameFormatProtobuf, 0, static_cast<int>(footer.gyro_size)});
}

int V2Reader::ReadFrame(FrameType type, std::istream& stream) {
  const FrameInfo* frame = FindFrame(*info_, type);
  if (!frame) {
    LOG(I) << kNoFrameFound << int{type};
    return kRefused;
  }
  stream.seekg(info_->start + frame->offset);
  return 0;
}

int V2Reader::ReadFrame(const FrameInfo& info, void* dst, int len, int pos) {
  return ReadFrame(info.type, dst, len, pos);
}

// The last bytes of the file, fetched at once. They usually hold the footer and the index, and each
// further read costs a request or a reopened file.
class V3Reader::FileEnd {
 public:
  explicit FileEnd(IOSource& source) : source_(source) {}

  int Load(int64_t file_size) {
    // A file shorter than the buffer is loaded whole, with start_ at 0.
    const int size = static_cast<int>(std::min(file_size, std::ssize(bytes_)));
    start_ = file_size - size;
    return source_.Read(bytes_.data(), size, start_);
  }

  // In a file of 5000 bytes start_ is 3000: a range from 3000 on is served from memory, while one
  // from 2999 goes to the source as a whole, even where it runs into the buffer.
  bool Holds(int64_t pos) const { return pos >= start_; }

  // The range must lie inside the file.
  int Read(void* dst, int len, int64_t pos) const {
    if (!Holds(pos)) return source_.Read(dst, len, pos);
    std::copy_n(bytes_.data() + (pos - start_), len, static_cast<char*>(dst));
    return 0;
  }

 private:
  IOSource& source_;
  std::array<char, 2000> bytes_ = {};
  int64_t start_ = 0;
};

int V3Reader::ReadHeader() {
  int64_t file_size = 0;
  if (const int error = source_->GetSize(&file_size)) return error;
  FileEnd file_end(*source_);
  if (const int error = file_end.Load(file_size)) return error;
  if (file_size < layout::kV3FooterSize) {
    LOG(E) << "current file size smaller than header size";
    return kNoTrailer;
  }

  layout::V3Footer footer;
  if (const int error = file_end.Read(&footer, sizeof(footer), file_size - layout::kV3FooterSize)) {
    return error;
  }
  const int64_t size = footer.trailer_size;
  // trailer_size counts the footer, so anything below 72 cannot be right, and ReadChain would
  // start from a negative end.
  if (!footer.IsValid() || size < layout::kV3FooterSize ||
      size > std::min(file_size, layout::kMaxTrailerSize)) {
    return kNoTrailer;
  }
  info_->start = file_size - size;
  info_->size = static_cast<int>(size);
  return ReadChain(file_end);
}

// Walks from the footer towards the start, as each header lies behind its payload. In a trailer of
// 200 bytes the first record ends at 128 and its header begins at 122; with a size of 22 its
// payload begins at 100, where the next record ends.
int V3Reader::ReadChain(const FileEnd& file_end) {
  int record_end = info_->size - layout::kV3FooterSize;
  for (int count = 0; count < kMaxRecords && record_end >= layout::kRecordHeaderSize; ++count) {
    const int payload_end = record_end - layout::kRecordHeaderSize;
    layout::RecordHeader header;
    if (const int error = file_end.Read(&header, sizeof(header), info_->start + payload_end)) {
      return error;
    }
    // A size that would reach in front of the trailer ends the walk. The records found so far stay
    // listed, and the result is still success.
    if (header.size < 0 || header.size > payload_end) break;

    const FrameInfo frame{header.type, header.format, payload_end - header.size, header.size};
    // Only the record next to the footer can be the index. Its entries then replace the walk, so
    // nothing in front of it is visited as a chain. A record of this type further forward is
    // listed like the others.
    if (count == 0 && frame.type == FrameTypeIndex && frame.format == FrameFormatBinary) {
      return ReadIndex(file_end, frame);
    }
    AddFrameInfo(frame);
    record_end = frame.offset;
  }
  return 0;
}

int V3Reader::ReadIndex(const FileEnd& file_end, const FrameInfo& index) {
  LOG(I) << "met new extra tail with dirty data";
  AddFrameInfo(index);

  const int64_t position = info_->start + index.offset;
  // Only the log depends on this test, since FileEnd::Read turns to the source by itself.
  if (!file_end.Holds(position)) {
    LOG(E) << "get tail header data from buffer failed, roll back to seek from file";
  }
  // An incomplete entry at the end is dropped: 25 bytes give two entries.
  const int count = std::min(index.size / layout::kIndexEntrySize, kMaxRecords);
  std::vector<layout::IndexEntry> entries(count);
  if (const int error = file_end.Read(entries.data(), count * layout::kIndexEntrySize, position)) {
    return error;
  }

  const int records_end = info_->size - layout::kV3FooterSize;
  for (const layout::IndexEntry& entry : entries) {
    // Skipping index entries keeps the record added above the only one of its type, so FindFrame
    // returns it. The sum is taken in 64 bits, and staying within records_end, an int, makes both
    // casts below lossless.
    if (entry.type == FrameTypeIndex || int64_t{entry.offset} + entry.size > records_end) continue;
    AddFrameInfo(
        {entry.type, entry.format, static_cast<int>(entry.offset), static_cast<int>(entry.size)});
  }
  return 0;
}

int V3Reader::ReadFrame(FrameType type, std::istream& stream) {
  const FrameInfo* frame = FindFrame(*info_, type);
  if (!frame) {
    LOG(E) << kNoFrameFound << int{type};
    return kRefused;
  }
  stream.seekg(info_->start + frame->offset);
  return 0;
}

int V3Reader::ReadFrame(const FrameInfo& info, void* dst, int len, int pos) {
  // Type and offset together tell apart several records of one type. The size for the range check
  // comes from the listed record, not from the caller's.
  const auto frame = std::ranges::find_if(info_->frames, [&](const FrameInfo& listed) {
    return listed.type == info.type && listed.offset == info.offset;
  });
  if (frame == info_->frames.end()) {
    LOG(E) << kNoFrameFound << int{info.type} << " offset: " << info.offset;
    return kRefused;
  }
  return ReadPayload(*frame, dst, len, pos);
}

int CheckV2Footer(IOSource* source) {
  int64_t size = 0;
  if (const int error = source->GetSize(&size)) return error;
  layout::V2Footer footer;
  // A failed read of the footer counts as no trailer here, whereas CheckV3Footer passes the
  // source's error on.
  return ReadBlockEndingAt(*source, size, &footer) == 0 && footer.IsValid() ? 0 : kNoTrailer;
}

int CheckV3Footer(IOSource* source) {
  int64_t size = 0;
  if (const int error = source->GetSize(&size)) return error;
  layout::V3Footer footer;
  if (const int error = ReadBlockEndingAt(*source, size, &footer)) return error;
  return footer.IsValid() ? 0 : kNoTrailer;
}

}  // namespace extra_info
