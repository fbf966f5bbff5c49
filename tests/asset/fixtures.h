// Trailer contents for the asset tests, made without the product's writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asset/buffer/raw_data_file_buffer.h"
#include "asset/buffer/raw_data_mem_buffer.h"
#include "asset/trailer/extra_info_asset.h"
#include "support/files.h"
#include "support/trailer.h"

namespace qelrender {

using support::TrailerRecord;
using support::WireMessage;

// Field numbers of ExtraMetadata.
enum Field : int {
  kSerialField = 1,
  kCameraField = 2,
  kFirmwareField = 3,
  kOffsetField = 5,
  kTotalTimeField = 10,
  kGyroField = 14,
  kDimensionField = 19,
  kFrameRateField = 20,
  kFirstFrameField = 24,
  kFileGroupField = 26,
  kGyroCalibrationField = 31,
  kTotalFramesField = 40,
  kSelfieField = 41,
  kRawGyroField = 62,
  kGyroConfigField = 65,
};

inline WireMessage Camera(const std::string& model) {
  return WireMessage().Bytes(kCameraField, "Telvanor " + model);
}

// Of a version-3 gyro record the trailer asset reads the first this many bytes, for the start time
// and the first sample; a shorter record gives neither.
inline constexpr size_t kGyroHeadSize = 560;

inline WireMessage WithStartAndSample(WireMessage metadata) {
  return metadata.Varint(kFirstFrameField, 1).Bytes(kGyroField, std::string(56, '\0'));
}

inline WireMessage CameraInMode(const std::string& model, int sub_media_type) {
  return Camera(model).Message(kFileGroupField, WireMessage().Varint(1, sub_media_type));
}

inline TrailerRecord Metadata(const WireMessage& message) {
  return {TrailerRecord::kMetadata, TrailerRecord::kProtobuf, message.str()};
}

inline TrailerRecord Json(const std::string& text) {
  return {TrailerRecord::kMetadata, TrailerRecord::kJson, text};
}

inline TrailerRecord Binary(uint8_t type, const std::string& payload) {
  return {type, TrailerRecord::kBinary, payload};
}

// A version-1 offset of two lenses.
inline std::string OffsetOfLens(int lens_type, int lens_version = 0) {
  return "2_1480.000_1520.000_1520.000_0.000_0.000_180.000_1480.000_4560.000_1520.000_0.000_0.000_"
         "0.000_6080_3040_" +
         std::to_string(lens_version * 256 + lens_type);
}

// The numbers in their in-memory form, back to back.
template <typename... Numbers>
std::string Pack(Numbers... numbers) {
  return (std::string(reinterpret_cast<const char*>(&numbers), sizeof(numbers)) + ...);
}

// Items of `size` bytes that begin with these time stamps and go on with noise.
inline std::string Items(const std::vector<int64_t>& stamps, size_t size, size_t stamp_size = 8) {
  std::string bytes = support::RandomBytes(stamps.size() * size);
  for (size_t i = 0; i < stamps.size(); ++i) {
    bytes.replace(i * size, stamp_size, support::LittleEndian(stamps[i], stamp_size));
  }
  return bytes;
}

inline std::vector<uint8_t> ToVector(const std::string& bytes) {
  return {bytes.begin(), bytes.end()};
}

inline std::string ToString(const chisel::BufferRef& bytes) {
  return {bytes.Data(), bytes.Data() + bytes.Size()};
}

inline std::string Content(RawDataBufferBase& buffer) {
  std::string bytes(buffer.Count() * buffer.ElementSize(), '\0');
  EXPECT_TRUE(buffer.Read(0, buffer.Count(), bytes.data()));
  return bytes;
}

inline std::shared_ptr<RawDataBufferBase> InMemory(const std::string& items, size_t item_size) {
  return std::make_shared<RawDataMemBuffer>(
      chisel::WritableBufferRef(items.data(), static_cast<int32_t>(items.size())), item_size);
}

// The items stand between other bytes in a new file at `path`.
inline std::shared_ptr<RawDataBufferBase> InFile(const std::string& path, const std::string& items,
                                                 size_t item_size) {
  const std::string padding(101, '#');
  support::WriteFile(path, padding + items + padding);
  return std::make_shared<RawDataFileBuffer>(path, padding.size(), padding.size() + items.size(),
                                             item_size, "");
}

inline std::unique_ptr<ExtraInfoAsset> ParsedTrailer(const std::string& bytes) {
  auto asset = std::make_unique<ExtraInfoAsset>(ToVector(bytes), /*is_trailer=*/true);
  EXPECT_TRUE(asset->Parse(kParseTrailer));
  return asset;
}

inline std::unique_ptr<ExtraInfoAsset> ParsedRecords(const std::vector<TrailerRecord>& records) {
  return ParsedTrailer(support::ChainedTrailer(records));
}

}  // namespace qelrender
