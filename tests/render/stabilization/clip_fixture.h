// What the stabiliser suites share: a recorded clip made from a closed-form camera motion, its
// records in memory, and the form in which the renderer receives an orientation.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "asset/buffer/raw_data_mem_buffer.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/raw_items.h"
#include "asset/video/video_asset.h"
#include "geometry/imu_sample.h"
#include "support/camera_motion.h"
#include "support/files.h"
#include "support/offsets.h"
#include "support/trailer.h"

namespace qelrender {

using support::TrailerRecord;
using support::WireMessage;

// Field numbers of the trailer's metadata message.
enum Field : int {
  kCameraField = 2,
  kOffsetField = 5,
  kTotalTimeField = 10,
  kFrameRateField = 20,
  kFirstFrameField = 24,
  kSweepTimeField = 25,
  kGyroDelayField = 28,
  kHasGyroDelayField = 29,
  kRawGyroField = 62,
};

// What the renderer receives for a track orientation q: (C^-1 q C)^-1, C = (0.5, 0.5, -0.5, -0.5)
// in w, x, y, z.
inline Eigen::Quaterniond Rendered(const Eigen::Quaterniond& q) {
  const Eigen::Quaterniond c(0.5, 0.5, -0.5, -0.5);
  return (c.conjugate() * q * c).conjugate();
}

constexpr double kSeconds = 30;
constexpr double kSampleRate = 200;
constexpr int64_t kFirstFrameMs = 500;

template <typename... Numbers>
std::string Pack(Numbers... numbers) {
  return (std::string(reinterpret_cast<const char*>(&numbers), sizeof(numbers)) + ...);
}

// A recording of the camera's motion: its gyro records, in the raw or the double form, with the
// first frame half a second after the first record.
class Clip {
 public:
  // A sweep time of 0 leaves both out.
  Clip(const support::CameraMotion& motion, bool raw, double delayMs = 0, double sweepMs = 0) {
    samples_ = motion.Samples(kSeconds + 1, kSampleRate);
    std::string records;
    if (raw) {
      const auto rawRecords = support::ToRawRecords(samples_);
      for (size_t i = 0; i < rawRecords.size(); ++i) {
        const auto& r = rawRecords[i];
        records += Pack(static_cast<uint64_t>(r.time_us), r.accel[0], r.accel[1], r.accel[2],
                        r.gyro[0], r.gyro[1], r.gyro[2]);
        samples_[i] = r.ToImuSample();
      }
    } else {
      for (auto& s : samples_) {
        const auto ms = static_cast<int64_t>(std::llround(s.time * 1000));
        s.time = static_cast<double>(ms) / 1000;
        records +=
            Pack(ms, s.accel.x(), s.accel.y(), s.accel.z(), s.gyro.x(), s.gyro.y(), s.gyro.z());
      }
    }
    const auto metadata = WireMessage()
                              .Bytes(kCameraField, "Telvanor Pallo")
                              .Bytes(kOffsetField, support::kPairOffsetV1)
                              .Varint(kTotalTimeField, static_cast<int64_t>(kSeconds))
                              .Varint(kFrameRateField, 30)
                              .Varint(kFirstFrameField, raw ? kFirstFrameMs * 1000 : kFirstFrameMs)
                              .Varint(kRawGyroField, raw);
    auto withDelay = metadata;
    if (sweepMs != 0) {
      withDelay.Double(kSweepTimeField, sweepMs)
          .Double(kGyroDelayField, delayMs)
          .Varint(kHasGyroDelayField, 1);
    }
    path_ = support::WriteFile(
        dir_ / "clip.tvqv",
        support::ChainedTrailer(
            {{TrailerRecord::kMetadata, TrailerRecord::kProtobuf, withDelay.str()},
             {TrailerRecord::kGyro, TrailerRecord::kBinary, records}}));
    asset_ = std::make_unique<VideoAsset>(path_, kNoNetworkId);
    EXPECT_TRUE(asset_->Parse(kParseTrailer));
  }

  const Asset* asset() const { return asset_.get(); }
  const std::string& path() const { return path_; }
  const std::vector<tvq::ImuSample>& samples() const { return samples_; }
  const support::TempDir& dir() const { return dir_; }

 private:
  support::TempDir dir_;
  std::string path_;
  std::vector<tvq::ImuSample> samples_;
  std::unique_ptr<VideoAsset> asset_;
};

// Records in memory, as a file holds them.
template <typename Item>
std::shared_ptr<RawDataBufferBase> MemoryBuffer(const std::vector<Item>& items) {
  return std::make_shared<RawDataMemBuffer>(
      chisel::WritableBufferRef(items.data(), static_cast<int32_t>(items.size() * sizeof(Item))),
      sizeof(Item));
}

// A recorded gyro stream in the double form, times rounded to milliseconds.
inline std::vector<RawGyroItem> ToRecords(const std::vector<tvq::ImuSample>& samples) {
  std::vector<RawGyroItem> records;
  for (const auto& s : samples) {
    RawGyroItem r;
    r.timestamp = std::llround(s.time * 1000);
    r.acc = {s.accel.x(), s.accel.y(), s.accel.z()};
    r.gyro = {s.gyro.x(), s.gyro.y(), s.gyro.z()};
    records.push_back(r);
  }
  return records;
}

inline std::shared_ptr<GyroRawData> RecordedGyro(const std::vector<RawGyroItem>& records,
                                                 std::vector<double> segmentStartsMs = {0}) {
  return std::make_shared<FixGyroData>(support::kBodyAxesGyroType, std::move(segmentStartsMs),
                                       std::vector{MemoryBuffer(records)});
}

// Gyro records that arrive as the camera records them.
template <typename Item = RawGyroItem>
class LiveGyroData : public GyroRawData {
 public:
  LiveGyroData(int gyroType, std::vector<Item> records)
      : GyroRawData(gyroType, 0.0), records_(std::move(records)) {}
  bool Consume(uint64_t chunk, const GyroChunkCallback& callback) override {
    const uint64_t size = chunk == 0 ? records_.size() : chunk;
    uint64_t index = 0;
    for (size_t first = 0; first < records_.size(); first += size) {
      bool stop = false;
      callback(records_.data() + first, std::min<uint64_t>(size, records_.size() - first), index++,
               stop);
      if (stop) break;
    }
    return true;
  }
  uint64_t Count() const override { return records_.size(); }
  void Interrupt() override {}
  bool IsFileBacked() const override { return false; }
  const std::shared_ptr<RawDataBufferBase>& GetFirstBuffer() const override { return buffer_; }
  GyroSourceType GetSourceType() const override { return kGyroSourceRealTime; }

 private:
  std::vector<Item> records_;
  std::shared_ptr<RawDataBufferBase> buffer_;
};

}  // namespace qelrender
