#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "asset/buffer/raw_data_buffer.h"
#include "asset/sensor/raw_items.h"

namespace tvq {
struct ClipTime;
}

namespace qelrender {

// The capture time and exposure of every frame, which tie video time to system time.
class ExposureRawData {
 public:
  // An offset is the system time of a segment's first frame.
  explicit ExposureRawData(double offset_ms) : ExposureRawData(std::vector{offset_ms}) {}
  explicit ExposureRawData(std::vector<double> offsets_ms)
      : exposureTimeOffsetListMs_(std::move(offsets_ms)) {}
  virtual ~ExposureRawData() = default;

  // The exposure of the first frame captured at or after a system time, or else of the last one.
  // 0 if it cannot be read.
  virtual double GetExposureAtTime(double time_ms) = 0;
  virtual uint64_t Size() const = 0;
  virtual void Interrupt() = 0;
  virtual const std::shared_ptr<RawDataBufferBase>& GetBuffer() const = 0;

  // Interpolates between the neighbouring frames; a time behind the recording gives its last
  // frame. The frame rate must be set and the segment must exist.
  virtual double SystemTimestampMsFromVideoPts(const tvq::ClipTime& time) = 0;

  // Takes the nominal rate and returns the real one; see ToNtscFrameRate.
  double SetFrameRate(double rate);
  double GetFrameRate() const;

  double GetExposureTimeOffsetMs() const { return GetExposureTimeOffsetMsAt(0); }
  double GetExposureTimeOffsetMsAt(size_t index) const;
  std::vector<double> GetExposureTimeOffsetListMs() const { return exposureTimeOffsetListMs_; }

 protected:
  std::optional<double> frameRate_;
  const std::vector<double> exposureTimeOffsetListMs_;
};

// Recorded exposures, of all segments in one buffer. Once the frame rate is set, any number of
// threads may use it.
class FixedExposureRawData : public ExposureRawData {
 public:
  // `buffer` must hold at least one RawExposureItem.
  FixedExposureRawData(double offset_ms, std::shared_ptr<RawDataBufferBase> buffer,
                       double time_scale);
  FixedExposureRawData(std::vector<double> offsets_ms, std::shared_ptr<RawDataBufferBase> buffer,
                       double time_scale);

  double GetExposureAtTime(double time_ms) override;
  uint64_t Size() const override { return buffer_->Count(); }
  void Interrupt() override { buffer_->Interrupt(); }
  const std::shared_ptr<RawDataBufferBase>& GetBuffer() const override { return buffer_; }
  double SystemTimestampMsFromVideoPts(const tvq::ClipTime& time) override;

  [[nodiscard]] bool GetAllRecords(std::vector<RawExposureItem>& records);

 private:
  void ResolveFirstFrameIndexOffsets();
  uint64_t ClampIndex(double index) const;

  const std::shared_ptr<RawDataBufferBase> buffer_;
  const double timeScale_;
  std::vector<int32_t> firstFrameIndexOffset_;  // The record of each segment's first frame.
  std::mutex mutex_;                            // Reads move the buffer's cursor.
};

// The exposure record nearest to `timestamp`, the later of two equally near ones. `buffer` must not
// be empty.
int32_t NearestIndexToExposureTimeOffset(double timestamp,
                                         const std::shared_ptr<RawDataBufferBase>& buffer);

}  // namespace qelrender
