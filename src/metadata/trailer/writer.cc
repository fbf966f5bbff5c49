#include "metadata/trailer/writer.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "metadata/trailer/layout.h"

namespace extra_info {
namespace {

constexpr char kWriteFrameError[] = "write frame error.";

int64_t PayloadEnd(const FrameInfo& frame) { return int64_t{frame.offset} + frame.size; }

}  // namespace

int IWriter::DeleteFrame(FrameType type) {
  const auto frame = std::ranges::find(info_->frames, type, &FrameInfo::type);
  return frame != info_->frames.end() ? Delete(frame) : 0;
}

int IWriter::DeleteFrames(FrameType type) {
  while (FindFrame(*info_, type)) {
    if (const int error = DeleteFrame(type)) return error;
  }
  return 0;
}

int IWriter::Append(const void* data, int len) {
  return source_->Write(data, len, IOSource::kAtEnd);
}

int IWriter::TruncateExtraInfo() {
  if (const int error = source_->Truncate(info_->start)) return error;
  info_->size = 0;
  info_->frames.clear();
  return 0;
}

int IWriter::CutOut(FrameIterator frame, int* end) {
  // An index can make records overlap; the bytes that an earlier one claims stay.
  const int offset = frame->offset;
  int64_t kept_end = offset;
  int tail_begin = *end;
  for (const FrameInfo& other : info_->frames) {
    if (other.offset > offset) {
      tail_begin = std::min(tail_begin, other.offset);
    } else if (&other != &*frame) {
      kept_end = std::max(kept_end, PayloadEnd(other));
    }
  }
  const int cut_begin = static_cast<int>(std::min<int64_t>(kept_end, tail_begin));
  if (cut_begin < 0) return kRefused;

  const int tail_size = *end - tail_begin;
  if (const int error =
          source_->CopyWithin(info_->start + tail_begin, tail_size, info_->start + cut_begin)) {
    return error;
  }
  if (const int error = source_->Truncate(info_->start + cut_begin + tail_size)) return error;

  info_->frames.erase(frame);
  for (FrameInfo& other : info_->frames) {
    if (other.offset > offset) other.offset -= tail_begin - cut_begin;
  }
  *end = cut_begin + tail_size;
  return 0;
}

int V2Writer::CreateExtraInfo() {
  const layout::V2Footer footer;
  return source_->Write(&footer, sizeof(footer), info_->start);
}

bool V2Writer::Accepts(const FrameInfo& info, const void* data, int len) const {
  // A gyro write also repeats the metadata behind the new block.
  const FrameInfo* metadata = FindFrame(*info_, FrameTypeMetadata);
  const int64_t largest_size = int64_t{info_->size} + len + layout::kV2GyroFooterSize +
                               (metadata ? metadata->size : 0) + layout::kV2FooterSize;
  if (len <= 0 || !data || largest_size > layout::kMaxTrailerSize) {
    LOG(E) << kWriteFrameError;
    return false;
  }
  if (info.type != FrameTypeMetadata && info.type != FrameTypeGyro) {
    LOG(E) << "only support writing metadata and gyro";
    return false;
  }
  return true;
}

int V2Writer::WriteFrame(FrameInfo& info, const void* data, int len) {
  if (!Accepts(info, data, len)) return kRefused;
  if (info.type == FrameTypeGyro) return WriteGyro(info, data, len);
  // A copy of the old metadata in front would end in a footer of its own, and be found as the
  // trailer once the new one is removed.
  if (const int error = DeleteFrames(FrameTypeMetadata)) return error;
  return WriteMetadata(info, data, len);
}

// Without a record, what lies in front of the cut, older blocks that a fresh reader does not count
// to the trailer, goes as well.
int V2Writer::Delete(FrameIterator frame) {
  if (const int error = CutOut(frame, &info_->size)) return error;
  if (!info_->frames.empty()) return 0;
  if (const int error = source_->Truncate(info_->start)) return error;
  info_->size = 0;
  return 0;
}

template <typename Footer>
int V2Writer::WriteBlock(FrameInfo& info, const void* data, int len, const Footer& footer) {
  const int64_t position = info_->start + info_->size;
  if (const int error = source_->Write(data, len, position)) return error;
  if (const int error = source_->Write(&footer, sizeof(footer), position + len)) return error;
  info.offset = info_->size;
  info.size = len;
  info_->size += len + int{sizeof(footer)};
  info_->frames.push_back(info);
  return 0;
}

int V2Writer::WriteMetadata(FrameInfo& info, const void* data, int len) {
  return WriteBlock(info, data, len, layout::V2Footer{.metadata_size = static_cast<uint32_t>(len)});
}

// Readers find the gyro block only directly in front of the metadata, so the metadata is cut off
// and written again behind the new block. An older block would be found again once that one is
// removed, so it goes too. The footer is the metadata's: without metadata listed, as in a created
// trailer, empty metadata follows the block, or no reader would find it.
int V2Writer::WriteGyro(FrameInfo& info, const void* data, int len) {
  FrameInfo metadata{FrameTypeMetadata, FrameFormatJson};
  std::vector<uint8_t> payload;
  if (const FrameInfo* listed = FindFrame(*info_, FrameTypeMetadata)) {
    metadata = *listed;
    payload.resize(metadata.size);
    if (const int error =
            source_->Read(payload.data(), metadata.size, info_->start + metadata.offset)) {
      return error;
    }
  }
  if (const int error = DeleteFrames(FrameTypeGyro)) return error;
  if (const int error = DeleteFrames(FrameTypeMetadata)) return error;
  const layout::V2GyroFooter footer{.gyro_size = static_cast<uint32_t>(len)};
  if (const int error = WriteBlock(info, data, len, footer)) return error;
  return WriteMetadata(metadata, payload.data(), metadata.size);
}

int V3Writer::CreateExtraInfo() {
  FrameInfo metadata{FrameTypeMetadata, FrameFormatProtobuf};
  return WriteFrame(metadata, nullptr, 0);
}

bool V3Writer::Accepts(const FrameInfo& info, const void* data, int len) const {
  // The writer keeps the index itself, and a fresh one lists no record of its type.
  if (info.type == FrameTypeIndex) {
    LOG(E) << "index records are written by the trailer writer alone";
    return false;
  }
  const int64_t index_size =
      (std::ssize(info_->frames) + 1) * layout::kIndexEntrySize + layout::kRecordHeaderSize;
  const int64_t largest_size = int64_t{FooterOffset()} + len + layout::kRecordHeaderSize +
                               index_size + layout::kV3FooterSize;
  if (len < 0 || (len > 0 && !data) || largest_size > layout::kMaxTrailerSize) {
    LOG(E) << kWriteFrameError;
    return false;
  }
  return true;
}

int V3Writer::WriteFrame(FrameInfo& info, const void* data, int len) {
  if (!Accepts(info, data, len)) return kRefused;
  const int offset = FooterOffset();
  if (info_->size > 0) {
    if (const int error = source_->Truncate(info_->start + offset)) return error;
  }

  info.offset = offset;
  info.size = len;
  info_->frames.push_back(info);
  if (const int error = AppendRecord(info.type, info.format, data, len)) return error;
  return Close(offset + len + layout::kRecordHeaderSize);
}

int V3Writer::Delete(FrameIterator frame) {
  // Unlisted bytes behind the last listed record are an outdated index.
  int64_t listed_end = 0;
  for (const FrameInfo& listed : info_->frames) {
    listed_end = std::max(listed_end, PayloadEnd(listed) + layout::kRecordHeaderSize);
  }
  int records_end = static_cast<int>(std::min<int64_t>(listed_end, FooterOffset()));
  if (const int error = CutOut(frame, &records_end)) return error;
  return Close(records_end);
}

int V3Writer::FooterOffset() const {
  return std::max(info_->size, layout::kV3FooterSize) - layout::kV3FooterSize;
}

// Besides a trailer that came with an index, one with gaps between its records needs it: a chain
// cannot step over them.
bool V3Writer::NeedsIndex(int records_end) const {
  if (FindFrame(*info_, FrameTypeIndex)) return true;
  if (info_->frames.empty()) return records_end != 0;
  int64_t chain_end = std::ranges::min(info_->frames, {}, &FrameInfo::offset).offset;
  for (const FrameInfo& frame : info_->frames) {
    chain_end += int64_t{frame.size} + layout::kRecordHeaderSize;
  }
  return chain_end != records_end;
}

int V3Writer::AppendRecord(FrameType type, FrameFormat format, const void* data, int len) {
  if (const int error = Append(data, len)) return error;
  const layout::RecordHeader header{format, type, len};
  return Append(&header, sizeof(header));
}

int V3Writer::AppendFooter(int footer_offset) {
  const int size = footer_offset + layout::kV3FooterSize;
  const layout::V3Footer footer{.trailer_size = static_cast<uint32_t>(size)};
  if (const int error = Append(&footer, sizeof(footer))) return error;
  info_->size = size;
  return 0;
}

// Completes a trailer whose records end the source. The new index is not listed, and older ones
// stay in the file as dead bytes.
int V3Writer::Close(int records_end) {
  if (!NeedsIndex(records_end)) return AppendFooter(records_end);

  std::vector<layout::IndexEntry> index;
  for (const FrameInfo& frame : info_->frames) {
    if (frame.type == FrameTypeIndex) continue;
    index.push_back({frame.type, frame.format, static_cast<uint32_t>(frame.size),
                     static_cast<uint32_t>(frame.offset)});
  }
  const int64_t index_size = std::ssize(index) * layout::kIndexEntrySize;
  const int64_t footer_offset = records_end + index_size + layout::kRecordHeaderSize;
  if (footer_offset + layout::kV3FooterSize > layout::kMaxTrailerSize) return kRefused;
  if (const int error = AppendRecord(FrameTypeIndex, FrameFormatBinary, index.data(),
                                     static_cast<int>(index_size))) {
    return error;
  }
  return AppendFooter(static_cast<int>(footer_offset));
}

}  // namespace extra_info
