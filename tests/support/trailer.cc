/*
 * Builds version 2 and version 3 trailers as byte strings and parses them back from the end of a
 * file. Both versions close with a size, a version number and the closing signature, so
 * ReadTrailer() looks there first and then hands over to the reader for that version. In version 3
 * a record's header follows its payload, which is why PopRecord() works backwards, unless the last
 * record is an index that tells ReadIndex() where the payloads lie. Fixed-width numbers are
 * little-endian, written by LittleEndian() and read by U32At().
 */
#include "support/trailer.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <stdexcept>

namespace support {
namespace {

constexpr std::string_view kClosingSignature = "8db42d694ccc418790edff439fe026bf";
constexpr std::string_view kGyroSignature = "9c792b1ac55c40418d36ffb0d1d16b58";
constexpr size_t kV2FooterSize = 40;
// The block's size (4), eight zero bytes and the signature (32).
constexpr size_t kGyroFooterSize = 44;
// Zero bytes (32), size (4), version (4) and signature (32). The size thus stands 40 bytes from
// the end and the version 36, the same places as in version 2.
constexpr size_t kV3FooterSize = 72;
constexpr size_t kHeaderSize = 6;
// Type, format, size and offset: 1 + 1 + 4 + 4. The type comes first here, whereas a record's
// header starts with the format.
constexpr size_t kIndexEntrySize = 10;

std::string U8(uint8_t value) { return LittleEndian(value, 1); }
std::string U32(size_t value) { return LittleEndian(value, 4); }

// at() throws std::out_of_range for a position past the end.
uint8_t U8At(std::string_view bytes, size_t pos) { return static_cast<uint8_t>(bytes.at(pos)); }

size_t U32At(std::string_view bytes, size_t pos) {
  size_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= size_t{U8At(bytes, pos + i)} << (8 * i);
  return value;
}

std::string WithHeader(const TrailerRecord& record) {
  return record.payload + U8(record.format) + U8(record.type) + U32(record.payload.size());
}

// The size counts the footer too: a body of 100 bytes gives 172. In version 2 it counts the
// metadata alone.
std::string WithV3Footer(const std::string& body) {
  return body + std::string(32, '\0') + U32(body.size() + kV3FooterSize) + U32(3) +
         std::string(kClosingSignature);
}

// Takes the last record off `body`.
std::optional<TrailerRecord> PopRecord(std::string_view& body) {
  if (body.size() < kHeaderSize) return std::nullopt;
  const size_t header = body.size() - kHeaderSize;
  const size_t size = U32At(body, header + 2);
  // The sizes are unsigned, so `header - size` would wrap round without this.
  if (size > header) return std::nullopt;
  TrailerRecord record{U8At(body, header + 1), U8At(body, header),
                       std::string(body.substr(header - size, size))};
  body = body.substr(0, header - size);
  return record;
}

// Offsets count from the trailer's start, which is also where `body` starts; `body` ends where the
// index record's payload begins.
bool ReadIndex(std::string_view index, std::string_view body, Trailer& trailer) {
  trailer.indexed = true;
  for (; index.size() >= kIndexEntrySize; index.remove_prefix(kIndexEntrySize)) {
    if (U8At(index, 0) == TrailerRecord::kIndex) continue;
    const size_t size = U32At(index, 2);
    const size_t offset = U32At(index, 6);
    if (offset + size > body.size()) return false;
    trailer.records.push_back(
        {U8At(index, 0), U8At(index, 1), std::string(body.substr(offset, size))});
  }
  return true;
}

std::optional<Trailer> ReadVersion3(std::string_view file) {
  const size_t size = U32At(file, file.size() - 40);
  // ReadTrailer() has made sure of 40 bytes only, and this footer takes 72. The upper bound keeps
  // the start from wrapping below zero.
  if (size < kV3FooterSize || size > file.size()) return std::nullopt;
  Trailer trailer{3, file.size() - size, false, {}};
  std::string_view body = file.substr(trailer.start, size - kV3FooterSize);
  while (!body.empty()) {
    const std::optional<TrailerRecord> record = PopRecord(body);
    if (!record) return std::nullopt;
    // Only the record popped first, the last in the file, is taken for an index. The walk has to
    // stop there, since stray bytes between indexed records would be read as headers.
    if (trailer.records.empty() && record->type == 0 && record->format == 0) {
      return ReadIndex(record->payload, body, trailer) ? std::optional(trailer) : std::nullopt;
    }
    trailer.records.push_back(*record);
  }
  std::ranges::reverse(trailer.records);
  return trailer;
}

std::optional<Trailer> ReadVersion2(std::string_view file) {
  const size_t footer = file.size() - kV2FooterSize;
  const size_t size = U32At(file, footer);
  if (size > footer) return std::nullopt;
  Trailer trailer{2, footer - size, false, {}};
  // Copied now, because a gyro block moves `start` back to its own beginning.
  const std::string metadata(file.substr(trailer.start, size));

  // The closing footer says nothing of a gyro block; its signature directly before the metadata
  // gives it away.
  if (trailer.start >= kGyroFooterSize && file.substr(0, trailer.start).ends_with(kGyroSignature)) {
    const size_t gyro_footer = trailer.start - kGyroFooterSize;
    const size_t gyro_size = U32At(file, gyro_footer);
    if (gyro_size != 0 && gyro_size <= gyro_footer) {
      trailer.start = gyro_footer - gyro_size;
      trailer.records.push_back({TrailerRecord::kGyro, TrailerRecord::kProtobuf,
                                 std::string(file.substr(trailer.start, gyro_size))});
    }
  }
  trailer.records.push_back({TrailerRecord::kMetadata, TrailerRecord::kJson, metadata});
  return trailer;
}

}  // namespace

std::string ChainedTrailer(const std::vector<TrailerRecord>& records) {
  std::string body;
  for (const TrailerRecord& record : records) body += WithHeader(record);
  return WithV3Footer(body);
}

void AppendLargeChainedTrailer(const std::string& path, const std::vector<TrailerRecord>& before,
                               uint8_t type, std::string_view block, size_t size,
                               const std::vector<TrailerRecord>& after) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  std::string front;
  for (const TrailerRecord& record : before) front += WithHeader(record);
  file << front;
  // `block` must not be empty, or `done` never advances. substr() cuts the last piece: a size of
  // 10 with a block of 4 writes 4, 4 and 2 bytes.
  for (size_t done = 0; done < size; done += block.size()) {
    file << block.substr(0, size - done);
  }
  std::string back = U8(TrailerRecord::kBinary) + U8(type) + U32(size);
  for (const TrailerRecord& record : after) back += WithHeader(record);
  back = WithV3Footer(back);
  // WithV3Footer() counted only what is in `back`. With no other records and a size of 1000 it
  // wrote 6 + 72 = 78, which becomes 1078 here.
  back.replace(back.size() - 40, 4, U32(front.size() + size + back.size()));
  file << back;
  if (!file.flush()) throw std::runtime_error("appending a trailer to " + path);
}

std::string IndexedTrailer(const std::vector<TrailerRecord>& records, size_t gap) {
  std::string body;
  std::string index;
  for (const TrailerRecord& record : records) {
    body.append(gap, '\xEE');
    // The body's size is the payload's offset only at this point, after the gap and before the
    // payload. With a gap of 2 and payloads of 3 bytes, the offsets are 2 and 13.
    index += U8(record.type) + U8(record.format) + U32(record.payload.size()) + U32(body.size());
    body += WithHeader(record);
  }
  return WithV3Footer(body + WithHeader({TrailerRecord::kIndex, TrailerRecord::kBinary, index}));
}

std::string Version2Trailer(std::string_view metadata, std::string_view gyro) {
  std::string trailer;
  if (!gyro.empty()) {
    trailer.append(gyro).append(U32(gyro.size())).append(8, '\0').append(kGyroSignature);
  }
  return trailer.append(metadata).append(U32(metadata.size()) + U32(2)).append(kClosingSignature);
}

std::optional<std::string> Trailer::Payload(uint8_t type) const {
  const auto record = std::ranges::find(records, type, &TrailerRecord::type);
  return record != records.end() ? std::optional(record->payload) : std::nullopt;
}

std::optional<Trailer> ReadTrailer(std::string_view file) {
  if (file.size() < kV2FooterSize || !file.ends_with(kClosingSignature)) return std::nullopt;
  const size_t version = U32At(file, file.size() - 36);
  if (version == 3) return ReadVersion3(file);
  if (version == 2) return ReadVersion2(file);
  return std::nullopt;
}

// LittleEndian(0x1234, 4) gives 34 12 00 00; a width above 8 adds further zero bytes.
std::string LittleEndian(uint64_t value, size_t width) {
  std::string bytes;
  for (; bytes.size() < width; value >>= 8) bytes += static_cast<char>(value & 0xFF);
  return bytes;
}

// A tag is the field number shifted by three, with the wire type in the low bits, 0 here. A
// negative value becomes a large unsigned one and takes ten bytes.
WireMessage& WireMessage::Varint(int field, int64_t value) {
  Append(field << 3);
  Append(static_cast<uint64_t>(value));
  return *this;
}

WireMessage& WireMessage::Float(int field, float value) {
  Append(field << 3 | 5);
  bytes_ += LittleEndian(std::bit_cast<uint32_t>(value), sizeof(value));
  return *this;
}

WireMessage& WireMessage::Double(int field, double value) {
  Append(field << 3 | 1);
  bytes_ += LittleEndian(std::bit_cast<uint64_t>(value), sizeof(value));
  return *this;
}

WireMessage& WireMessage::Bytes(int field, std::string_view value) {
  Append(field << 3 | 2);
  Append(value.size());
  bytes_ += value;
  return *this;
}

// Seven bits go into each byte, lowest first, with the high bit set on all but the last. The tag
// of a Bytes() field 19 is 19 * 8 + 2 = 154, written as 9A 01.
void WireMessage::Append(uint64_t varint) {
  for (; varint >= 0x80; varint >>= 7) bytes_ += static_cast<char>(varint | 0x80);
  bytes_ += static_cast<char>(varint);
}

}  // namespace support
