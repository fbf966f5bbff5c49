/*
 * Copies the fixed head of a binary record out of the buffer, turns its calibration into offset
 * text and takes the text behind the head as the serial number. Each Deserialize checks the length
 * first, because the copy and the pointer arithmetic after it rely on a whole head being there.
 */
#include "metadata/serializer/legacy_serializers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/log.h"
#include "metadata/gyro/gyro_sample.h"
#include "metadata/offset_serializer.h"

namespace extra_info {
namespace {

// The fixed heads of the two records. The serial number follows each.
struct QuillV1VideoData {
  std::array<uint8_t, 16> unused_front;
  MediaOffset offset;
  std::array<double, 3> gps;
  std::array<uint8_t, 40> unused_back;
};
// The other fields take 16 + 24 + 40 = 80 bytes, which leaves 80 for MediaOffset. A change in its
// size would shift the fields behind it, so it has to stop the build.
static_assert(sizeof(QuillV1VideoData) == 160);

struct QuillV1PhotoData {
  std::array<uint8_t, 16> unused_front;
  MediaOffset offset;
  std::array<float, 3> gyro;
  std::array<float, 3> acc;
  std::array<uint8_t, 16> unused_back;
};
static_assert(sizeof(QuillV1PhotoData) == 136);

template <typename Head>
Head ReadHead(const std::string& buffer) {
  Head head;
  // Copied rather than cast, as the buffer need not be aligned for the head's doubles.
  std::memcpy(&head, buffer.data(), sizeof(head));
  return head;
}

// Runs to the first NUL byte, which at the latest is the string's own terminator.
template <typename Head>
MetadataValue SerialNumberBehind(const Head& head, const std::string& buffer) {
  return MetadataValue(buffer.c_str() + sizeof(head));
}

}  // namespace

bool QuillV1Serializer::Serialize(std::string* /*out*/, const MetadataMap& /*values*/) {
  return false;
}

bool QuillV1Serializer::SerializeOver(const std::string& /*stored*/, const MetadataMap& /*values*/,
                                      std::string* /*out*/) {
  return false;
}

bool QuillV1Serializer::DebugStringOfBuffer(const std::string& /*buffer*/, std::string* /*out*/) {
  return false;
}

bool QuillV1VideoSerializer::Deserialize(const std::string& buffer, MetadataMap* values) {
  if (buffer.size() < kRecordSize) return false;
  const auto head = ReadHead<QuillV1VideoData>(buffer);
  std::string offset;
  // Checked before the first store, so that a failure leaves `values` as it was.
  if (SerializeMediaOffset(offset, head.offset).empty()) {
    LOG(W) << "SerializeMediaOffset failed and get empty offset.";
    return false;
  }
  (*values)["offset"] = MetadataValue(offset);
  (*values)["gps"] = MetadataValue(head.gps);
  (*values)["serial_number"] = SerialNumberBehind(head, buffer);
  return true;
}

bool QuillV1PhotoSerializer::Deserialize(const std::string& buffer, MetadataMap* values) {
  if (buffer.size() < kMinRecordSize) return false;
  const auto head = ReadHead<QuillV1PhotoData>(buffer);
  std::string offset;
  GyroSample sample;
  // The record holds gyro before acc. Copying by name keeps this independent of the order inside
  // GyroSample.
  std::ranges::copy(head.acc, sample.acc.begin());
  std::ranges::copy(head.gyro, sample.gyro.begin());
  (*values)["offset"] = MetadataValue(SerializeMediaOffset(offset, head.offset));
  (*values)["gyro"] = MetadataValue(sample);
  (*values)["serial_number"] = SerialNumberBehind(head, buffer);
  return true;
}

}  // namespace extra_info
