#include "metadata/io_tool.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "base/log.h"
#include "metadata/trailer/reader.h"
#include "metadata/trailer/writer.h"

namespace extra_info {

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
  int64_t source_size = 0;
  if (const int error = source_->GetSize(&source_size)) return error;
  Start(version, source_size);
  const int result = writer_->CreateExtraInfo();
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
  FrameInfo replaced;
  std::vector<uint8_t> replaced_payload;
  if (GetFrameInfo(info.type, &replaced) == 0 && replaced.size > 0) {
    replaced_payload.resize(replaced.size);
    if (const int error = ReadFrame(replaced, replaced_payload.data(), replaced.size, 0)) {
      return error;
    }
  }

  if (const int error = writer_->DeleteFrames(info.type)) return error;
  const int result = writer_->WriteFrame(info, data, len);
  // The old record usually still fits on a disk that is too full for the new one.
  if (result != 0) std::ignore = AppendFrame(replaced, replaced_payload.data(), replaced.size);
  return result;
}

int IOTool::AppendFrame(FrameInfo& info, const void* data, int len) {
  if (len == 0) return 0;
  return CanWrite() ? writer_->WriteFrame(info, data, len) : kRefused;
}

int IOTool::DeleteFrame(FrameType type) {
  return CanWrite() ? writer_->DeleteFrame(type) : kRefused;
}

int IOTool::DeleteFrames(FrameType type) {
  return CanWrite() ? writer_->DeleteFrames(type) : kRefused;
}

int IOTool::Reserved(FrameInfo& info, const void* data, int len) {
  return CanWrite() ? writer_->Reserved(info, data, len) : kRefused;
}

int IOTool::WriteExtraInfo(const void* data, int len) {
  if (len < 0 || (len > 0 && !data)) return kRefused;
  if (info_.size > 0) {
    if (const int error = writer_->TruncateExtraInfo()) return error;
    Clear();
  }
  const int result = source_->Write(data, len, IOSource::kAtEnd);
  std::ignore = ReadHeader();
  return result;
}

void IOTool::SetupReader(int version) {
  CHECK(version == (int)extra_info::EExtraInfoVersion::Version2 ||
        (int)version == extra_info::EExtraInfoVersion::Version3);
  if (version == Version2) {
    reader_ = std::make_unique<V2Reader>(source_, &info_);
  } else {
    reader_ = std::make_unique<V3Reader>(source_, &info_);
  }
}

void IOTool::SetupWriter(int version) {
  CHECK(version == (int)extra_info::EExtraInfoVersion::Version2 ||
        version == (int)extra_info::EExtraInfoVersion::Version3);
  if (version == Version2) {
    writer_ = std::make_unique<V2Writer>(source_, &info_);
  } else {
    writer_ = std::make_unique<V3Writer>(source_, &info_);
  }
}

void IOTool::Start(int version, int64_t start) {
  info_ = {.version = version, .start = start};
  SetupWriter(version);
  SetupReader(version);
}

void IOTool::Clear() {
  info_ = {};
  reader_.reset();
  writer_.reset();
  seeded_ = false;
}

// A writer that was set up without a trailer would take the media for one.
bool IOTool::CanWrite() const { return writer_ && writer_->GetVersion() == info_.version; }

}  // namespace extra_info
