#pragma once

// Writes and reads camera trailers from the byte layout alone. It shares no code with the product,
// so that each is a witness for the other. Bytes are held in strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct TrailerRecord {
  static constexpr uint8_t kIndex = 0, kMetadata = 1, kThumbnail = 2, kGyro = 3, kExposure = 4;
  static constexpr uint8_t kBinary = 0, kProtobuf = 1, kJson = 2;

  uint8_t type = 0;
  uint8_t format = 0;
  std::string payload;

  bool operator==(const TrailerRecord&) const = default;
};

// Version 3, with the records in this order in the file.
std::string ChainedTrailer(const std::vector<TrailerRecord>& records);

// The same, followed by an index in that order, and with `gap` stray bytes in front of each record.
std::string IndexedTrailer(const std::vector<TrailerRecord>& records, size_t gap = 0);

// Version 2; without a gyro block if `gyro` is empty.
std::string Version2Trailer(std::string_view metadata, std::string_view gyro = {});

// Appends to the file `path` a chained trailer too large to be held: the records of `before`, a
// record of `type`, format binary, whose `size` bytes repeat `block`, written a block at a time,
// and the records of `after`.
void AppendLargeChainedTrailer(const std::string& path, const std::vector<TrailerRecord>& before,
                               uint8_t type, std::string_view block, size_t size,
                               const std::vector<TrailerRecord>& after);

struct Trailer {
  int version = 0;
  size_t start = 0;  // It runs from here to the end of the file.
  bool indexed = false;
  // In file order, or in index order without the index itself.
  std::vector<TrailerRecord> records;

  // Of the first record of the type.
  std::optional<std::string> Payload(uint8_t type) const;
};

// The trailer at the end of a file's content. Strict: any damage gives nothing.
std::optional<Trailer> ReadTrailer(std::string_view file);

// The lowest `width` bytes of `value`.
std::string LittleEndian(uint64_t value, size_t width);

// A protobuf message spelt out by field number, as the payload of a metadata record:
//   WireMessage().Bytes(2, "camera model").Message(19, WireMessage().Varint(1, 3840)).str()
class WireMessage {
 public:
  WireMessage& Varint(int field, int64_t value);
  WireMessage& Float(int field, float value);
  WireMessage& Double(int field, double value);
  WireMessage& Bytes(int field, std::string_view value);
  WireMessage& Message(int field, const WireMessage& value) { return Bytes(field, value.str()); }

  const std::string& str() const { return bytes_; }

 private:
  void Append(uint64_t varint);

  std::string bytes_;
};

}  // namespace support
