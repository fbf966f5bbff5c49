#include "metadata/io_tool.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "metadata/trailer/layout.h"
#include "metadata/trailer/reader.h"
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

// The source as a change leaves it, held in memory from the trailer's start on. The bytes in front
// of `first_change` are not the change's to touch.
class StagedSource final : public IOSource {
 public:
  StagedSource(IOSource* source, int64_t start, int64_t first_change, std::vector<uint8_t> bytes)
      : source_(source), start_(start), first_change_(first_change), bytes_(std::move(bytes)) {}

  int GetSize(int64_t* size) override {
    *size = End();
    return 0;
  }

  int Read(void* dst, int len, int64_t pos) override {
    if (len < 0 || pos < 0 || pos > End() - len) return kRefused;
    auto* out = static_cast<uint8_t*>(dst);
    if (pos < start_) {
      const int in_front = static_cast<int>(std::min<int64_t>(len, start_ - pos));
      if (const int error = source_->Read(out, in_front, pos)) return error;
      out += in_front;
      len -= in_front;
      pos += in_front;
    }
    std::copy_n(bytes_.data() + (pos - start_), len, out);
    return 0;
  }

  int Write(const void* src, int len, int64_t pos) override {
    if (pos == kAtEnd) pos = End();
    if (len < 0 || pos < first_change_ || pos - start_ > layout::kMaxTrailerSize - len) {
      return kRefused;
    }
    const auto at = static_cast<size_t>(pos - start_);
    if (at + len > bytes_.size()) bytes_.resize(at + len);
    std::copy_n(static_cast<const uint8_t*>(src), len, bytes_.data() + at);
    return 0;
  }

  int Truncate(int64_t size) override {
    if (size < first_change_ || size > End()) return kRefused;
    bytes_.resize(size - start_);
    return 0;
  }

  std::vector<uint8_t> TakeBytes() { return std::move(bytes_); }

 private:
  int64_t End() const { return start_ + std::ssize(bytes_); }

  IOSource* const source_;
  const int64_t start_;
  const int64_t first_change_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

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
  return Change(FirstOffsetOf(type), [type](IWriter& writer) { return writer.DeleteFrame(type); });
}

int IOTool::DeleteFrames(FrameType type) {
  if (!CanWrite()) return kRefused;
  return Change(FirstOffsetOf(type), [type](IWriter& writer) { return writer.DeleteFrames(type); });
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

int IOTool::Change(int offset, const std::function<int(IWriter& writer)>& change) {
  int64_t source_size = 0;
  if (const int error = source_->GetSize(&source_size)) return error;
  const int64_t first_change = info_.start + offset;
  if (first_change > source_size || source_size - info_.start > layout::kMaxTrailerSize) {
    return kRefused;
  }
  std::vector<uint8_t> trailer(source_size - info_.start);
  if (const int error =
          source_->Read(trailer.data(), static_cast<int>(trailer.size()), info_.start)) {
    return error;
  }

  StagedSource staged(source_, info_.start, first_change, trailer);
  ParseInfo changed = info_;
  const auto writer = NewWriter(info_.version, &staged, &changed);
  if (!writer) return kRefused;
  if (const int error = change(*writer)) return error;
  return Commit(trailer, staged.TakeBytes(), std::move(changed));
}

// Until the copy of the new trailer lies flushed behind the old one, a failure costs nothing but
// what it appended. The copy is written before the growth in front of it, which alone would end
// the file in the new footer over old bytes. From the copy on, the file ends in the new trailer:
// first in the copy, and after the cut in the new bytes that were written in place. A failure in
// that second stage leaves the copy as the trailer, behind dead bytes, and the change holds.
int IOTool::Commit(const std::vector<uint8_t>& old_trailer, std::vector<uint8_t> new_trailer,
                   ParseInfo changed) {
  const int64_t start = info_.start;
  const int64_t old_end = start + std::ssize(old_trailer);
  const int64_t new_end = start + std::ssize(new_trailer);
  const int64_t kept = std::ranges::mismatch(old_trailer, new_trailer).in1 - old_trailer.begin();
  const int64_t overwritten = std::min(old_end, new_end) - (start + kept);
  // What lies beyond the old end covers no old byte.
  const auto grow = [&] {
    if (new_end <= old_end) return 0;
    return source_->Write(new_trailer.data() + std::ssize(old_trailer),
                          static_cast<int>(new_end - old_end), old_end);
  };

  if (overwritten <= 0) {
    // The old bytes are kept or cut off, but none is overwritten: no copy is needed. Earlier
    // growth is made durable first, so that it cannot land behind the cut.
    const auto cut = [&] {
      const int error = source_->Flush();
      return error ? error : source_->Truncate(new_end);
    };
    if (const int error = new_end < old_end ? cut() : grow()) {
      if (new_end > old_end) std::ignore = source_->Truncate(old_end);
      return error;
    }
    info_ = std::move(changed);
    return 0;
  }

  const int64_t copy_start = std::max(old_end, new_end);
  int error = source_->Write(new_trailer.data(), static_cast<int>(new_trailer.size()), copy_start);
  if (!error) error = grow();
  if (!error) error = source_->Flush();
  if (error) {
    std::ignore = source_->Truncate(old_end);
    return error;
  }

  error = source_->Write(new_trailer.data() + kept, static_cast<int>(overwritten), start + kept);
  if (!error) error = source_->Flush();
  if (!error) error = source_->Truncate(new_end);
  if (error) {
    LOG(W) << "the changed trailer stays behind the bytes it could not replace, error " << error;
    changed.start = copy_start;
  }
  info_ = std::move(changed);
  return 0;
}

}  // namespace extra_info
