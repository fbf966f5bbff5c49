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
  const int result = ChangeOrUndo(0, [&] { return writer_->CreateExtraInfo(); });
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
  CHECK(!!reader_);
  return reader_->ReadFrame(type, dst, len, pos);
}

int IOTool::ReadFrame(const FrameInfo& info, void* dst, int len, int pos) {
  CHECK(!!reader_);
  return reader_->ReadFrame(info, dst, len, pos);
}

int IOTool::ReadExtraInfo(void* buffer, int size) {
  CHECK_EQ(TotalSize(), size);
  CHECK(buffer != nullptr);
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
  return ChangeOrUndo(FirstOffsetOf(info.type), [&] {
    if (const int error = writer_->DeleteFrames(info.type)) return error;
    return writer_->WriteFrame(info, data, len);
  });
}

int IOTool::AppendFrame(FrameInfo& info, const void* data, int len) {
  if (len == 0) return 0;
  if (!CanWrite() || !writer_->Accepts(info, data, len)) return kRefused;
  // Version 2 may remove the old metadata to make way for the new.
  const int offset = info_.version == Version2 ? FirstOffsetOf(info.type) : FooterOffset();
  return ChangeOrUndo(offset, [&] { return writer_->WriteFrame(info, data, len); });
}

int IOTool::DeleteFrame(FrameType type) {
  if (!CanWrite()) return kRefused;
  return ChangeOrUndo(FirstOffsetOf(type), [&] { return writer_->DeleteFrame(type); });
}

int IOTool::DeleteFrames(FrameType type) {
  if (!CanWrite()) return kRefused;
  return ChangeOrUndo(FirstOffsetOf(type), [&] { return writer_->DeleteFrames(type); });
}

int IOTool::Reserved(FrameInfo& info, const void* data, int len) {
  return CanWrite() ? writer_->Reserved(info, data, len) : kRefused;
}

int IOTool::WriteExtraInfo(const void* data, int len) {
  if (len < 0 || (len > 0 && !data)) return kRefused;
  if (info_.size > 0) {
    const auto replace = [&] {
      if (const int error = writer_->TruncateExtraInfo()) return error;
      return writer_->Append(data, len);
    };
    if (const int error = ChangeOrUndo(0, replace)) return error;
    Clear();
  } else if (const int error = source_->Write(data, len, IOSource::kAtEnd)) {
    return error;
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

// Where replacing or deleting the records of a type begins to change the trailer.
int IOTool::FirstOffsetOf(FrameType type) const {
  int offset = FooterOffset();
  for (const FrameInfo& frame : info_.frames) {
    if (frame.type == type) offset = std::clamp(frame.offset, 0, offset);
  }
  return offset;
}

// A change that stops half-way leaves the file without a footer, and so loses every record. The old
// bytes fit even on a full disk, since they lay there before.
int IOTool::ChangeOrUndo(int offset, const std::function<int()>& change) {
  int64_t source_size = 0;
  if (const int error = source_->GetSize(&source_size)) return error;
  const int64_t position = info_.start + offset;
  if (position > source_size || source_size - position > layout::kMaxTrailerSize) return kRefused;
  const int size = static_cast<int>(source_size - position);
  std::vector<uint8_t> old_bytes(size);
  if (const int error = source_->Read(old_bytes.data(), size, position)) return error;
  ParseInfo old_info = info_;

  const int result = change();
  if (result == 0) return 0;
  info_ = std::move(old_info);
  if (source_->Truncate(position) == 0) std::ignore = writer_->Append(old_bytes.data(), size);
  return result;
}

}  // namespace extra_info
