/*
 * Copies the records of a source one by one into a new file and closes it with an index, that
 * index's record header and a footer. WriteTrailerFile keeps the new offsets and the running size
 * in a ParseInfo, which WriteIndexAndFooter turns into the index, so that step has to come after
 * the last record. The first write that falls short ends the job with no result.
 */
#include "asset/extract/trailer_file.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/fd_write.h"
#include "base/file.h"
#include "base/log.h"
#include "base/string_printf.h"
#include "metadata/trailer/layout.h"

namespace qelrender {
namespace {

namespace layout = extra_info::layout;
using extra_info::FrameInfo;

// Type and format stand as in an index entry, the other way round than in a camera's file. So the
// records can be found only through the index.
struct [[gnu::packed]] ExtractedRecordHeader {
  extra_info::FrameType type;
  extra_info::FrameFormat format;
  int32_t size;
};
// The sizes in the trailer are added up from the layout constant, while the writes use sizeof, so
// the two must agree.
static_assert(sizeof(ExtractedRecordHeader) == layout::kRecordHeaderSize);

// A short write logs `failure` and the number of bytes written. The file may be a FIFO whose
// reader has gone.
bool Write(std::FILE* file, const void* data, size_t size, const std::string& failure) {
  // The block has to stand before the write, so that a reader that has gone shows as a short write
  // and not as a signal. errno is handed over at once, before logging can change it.
  chisel::SigpipeBlock block;
  // Nothing to write counts as success, which lets a source without usable records produce an
  // empty index.
  const size_t written = size > 0 ? std::fwrite(data, 1, size, file) : 0;
  if (written != size) block.Absorb(errno);
  LOG_IF(E, written != size) << failure << written;
  return written == size;
}

// Needs a positive size, which the caller checks: a negative one would become a huge vector
// length.
bool CopyRecord(extra_info::IOTool& source, const FrameInfo& record, std::FILE* file) {
  std::vector<uint8_t> payload(record.size);
  if (source.ReadFrame(record, payload.data(), record.size, 0) != 0) {
    LOG(E) << "failed to read frame, type: " << int{record.type} << " size: " << record.size
           << " offset: " << record.offset;
    return false;
  }
  // The header goes after its payload, so the offset noted for a record is that of its first
  // payload byte.
  const ExtractedRecordHeader header{record.type, record.format, record.size};
  return Write(file, payload.data(), payload.size(),
               StringPrintf("failed to write buffer to file, buffer size: %d written: ",
                            record.size)) &&
         Write(file, &header, sizeof(header),
               "failed to write frameHeader to file, frame header size is 6, but written: ");
}

// Takes the offsets from `trailer`, where they count from the start of the new file, not from the
// source's list.
bool WriteIndexAndFooter(const extra_info::ParseInfo& trailer, std::FILE* file) {
  std::vector<layout::IndexEntry> index;
  for (const FrameInfo& record : trailer.frames) {
    index.push_back({record.type, record.format, static_cast<uint32_t>(record.size),
                     static_cast<uint32_t>(record.offset)});
  }
  const int index_size = static_cast<int>(index.size()) * layout::kIndexEntrySize;
  const ExtractedRecordHeader header{extra_info::FrameTypeIndex, extra_info::FrameFormatBinary,
                                     index_size};
  // The size covers the records with their headers, the index with its header, and this footer.
  const layout::V3Footer footer{.trailer_size = static_cast<uint32_t>(trailer.size)};
  return Write(file, index.data(), index_size,
               StringPrintf("failed to write frameHeader to file, total frame header info size "
                            "is:%d, but written: ",
                            index_size)) &&
         Write(file, &header, sizeof(header),
               "failed to write total frame info header size is 6, but written: ") &&
         Write(file, &footer, sizeof(footer),
               "failed to write extraData header size is:72, but written : ");
}

}  // namespace

std::optional<extra_info::ParseInfo> WriteTrailerFile(extra_info::IOTool& source,
                                                      const std::string& path) {
  chisel::FilePtr file = chisel::OpenFile(path, "wb");
  if (!file) {
    LOG(E) << "failed open file " << path << " for writing";
    return std::nullopt;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // So that a failure names its block.

  // Starts with what even a trailer without records has: the header of the index and the footer.
  extra_info::ParseInfo trailer{.version = extra_info::Version3,
                                .size = layout::kRecordHeaderSize + layout::kV3FooterSize};
  int offset = 0;
  // `record.offset` serves only to read from the source; `offset` is the place in the new file.
  // With the 6-byte header, records of 100 and 50 bytes land at 0 and 106.
  for (const FrameInfo& record : source.GetFrameInfoList()) {
    if (record.size <= 0) {
      LOG(W) << "current frame size smaller than or equal to 0, type:" << int{record.type};
      continue;
    }
    // An index can list the same bytes any number of times.
    const int64_t size =
        int64_t{trailer.size} + record.size + layout::kRecordHeaderSize + layout::kIndexEntrySize;
    // The sum is made in 64 bits, because adding to an int near its limit would overflow. It is
    // checked before the copy, so a record that does not fit is not read at all.
    if (size > layout::kMaxTrailerSize) {
      LOG(E) << "the records do not fit into one trailer";
      return std::nullopt;
    }
    if (!CopyRecord(source, record, file.get())) return std::nullopt;
    trailer.frames.push_back({record.type, record.format, offset, record.size});
    trailer.size = static_cast<int>(size);
    offset += record.size + layout::kRecordHeaderSize;
  }
  if (!WriteIndexAndFooter(trailer, file.get())) return std::nullopt;
  // release() gives up ownership first, so that the file is closed once and the result of closing
  // can be seen. On the earlier returns the FilePtr closes it unasked.
  if (!chisel::CloseFile(file.release())) {
    LOG(E) << "failed close file " << path;
    return std::nullopt;
  }
  return trailer;
}

}  // namespace qelrender
