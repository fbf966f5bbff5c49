#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "asset/buffer/raw_data_buffer.h"

namespace qelrender {

// Receives RawImuItem or RawGyroItem samples. Chunks are numbered from 0 across all segments.
using GyroChunkCallback =
    std::function<void(void* items, uint64_t count, uint64_t chunk_index, bool& stop)>;

enum GyroSourceType : int { kGyroSourceFile = 0, kGyroSourceRealTime = 1 };

// The inertial samples that a stabiliser is fed. One thread at a time, except for Interrupt.
class GyroRawData {
 public:
  GyroRawData(int gyro_type, double start_time_ms)
      : GyroRawData(gyro_type, std::vector{start_time_ms}) {}
  GyroRawData(int gyro_type, std::vector<double> start_times_ms)
      : gyroType_(gyro_type), segmentStartTimes_(std::move(start_times_ms)) {}
  virtual ~GyroRawData() = default;

  // Hands out every sample once, in chunks of at most `chunk_size` (0 for no limit).
  [[nodiscard]] virtual bool Consume(uint64_t chunk_size, const GyroChunkCallback& callback) = 0;
  virtual uint64_t Count() const = 0;
  virtual void Interrupt() = 0;
  virtual bool IsFileBacked() const = 0;
  // There must be one.
  virtual const std::shared_ptr<RawDataBufferBase>& GetFirstBuffer() const = 0;
  virtual GyroSourceType GetSourceType() const = 0;

  int GetGyroType() const { return gyroType_; }
  // The system time of each segment's first frame, in milliseconds.
  std::vector<double> GetSegmentStartTimes() const { return segmentStartTimes_; }

 private:
  int gyroType_;
  std::vector<double> segmentStartTimes_;
};

// Recorded samples, in one buffer for each segment.
class FixGyroData : public GyroRawData {
 public:
  FixGyroData(int gyro_type, double start_time_ms, std::shared_ptr<RawDataBufferBase> buffer);
  // Each segment loses the leading samples that the segments before it already cover, so that time
  // never steps back from one segment to the next: a file buffer drops them, and those of a memory
  // buffer, which cannot, are passed over in `Consume` and `Count`.
  FixGyroData(int gyro_type, std::vector<double> start_times_ms,
              std::vector<std::shared_ptr<RawDataBufferBase>> buffers);

  // Empties the buffers. A stop skips only the rest of the current segment. Fails without buffers
  // and at a null one.
  bool Consume(uint64_t chunk_size, const GyroChunkCallback& callback) override;
  uint64_t Count() const override;
  void Interrupt() override;
  bool IsFileBacked() const override;
  const std::shared_ptr<RawDataBufferBase>& GetFirstBuffer() const override;
  GyroSourceType GetSourceType() const override { return kGyroSourceFile; }

 private:
  void UpdateStreamBufOffset();

  const std::vector<std::shared_ptr<RawDataBufferBase>> buffers_;
  // For each buffer, the leading items that it holds and the feed passes over.
  std::vector<uint64_t> passedOver_;
};

}  // namespace qelrender
