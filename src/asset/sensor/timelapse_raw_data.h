#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asset/buffer/raw_data_buffer.h"
#include "asset/camera_model.h"

namespace qelrender {

// The capture time of every frame of a time-lapse recording. Times are milliseconds.
class TimelapseRawData {
 public:
  explicit TimelapseRawData(double frame_rate) : frameRate_(frame_rate) {}
  virtual ~TimelapseRawData() = default;

  // When the frame shown at a video time was captured, and when the frame captured nearest to a
  // system time is shown. Without records both answer their input. At 15 frames per second the two
  // are not inverses: the second counts 30.
  virtual double SystemTimestampFromVideoPts(double video_ms) = 0;
  virtual double SystemTimestampToVideoPts(double system_ms) = 0;

  virtual const std::shared_ptr<RawDataBufferBase>& GetBuffer() const = 0;
  virtual uint64_t Count() const = 0;
  virtual std::vector<double> GetTimestamps() = 0;
  // Between the two middle frames; 1 if there are fewer.
  virtual double GetCaptureIntervalSec() = 0;
  virtual void Interrupt() = 0;

  // The nominal rate of playback.
  double GetFrameRate() const { return frameRate_; }
  // -1 until set.
  double GetStartTime() const { return startTime_; }
  void SetStartTime(double start_ms) { startTime_ = start_ms; }

 private:
  double frameRate_;
  double startTime_ = -1;
};

// Recorded capture times. Once it is set up, any number of threads may use it.
class FixedTimelapseRawData : public TimelapseRawData {
 public:
  // Drops the out-of-order stamps that some firmware is known to write.
  FixedTimelapseRawData(double frame_rate, std::shared_ptr<RawDataBufferBase> buffer,
                        const CameraModelName* camera, std::string fw_version);

  double SystemTimestampFromVideoPts(double video_ms) override;
  double SystemTimestampToVideoPts(double system_ms) override;
  const std::shared_ptr<RawDataBufferBase>& GetBuffer() const override { return buffer_; }
  uint64_t Count() const override { return buffer_->Count(); }
  std::vector<double> GetTimestamps() override;
  double GetCaptureIntervalSec() override;
  void Interrupt() override { buffer_->Interrupt(); }

  // In record units.
  [[nodiscard]] bool GetAllRecords(std::vector<int64_t>& timestamps);

  double timestampScale = 1;  // Record units in a millisecond.

 private:
  void CheckAndRepairBuffer();
  double TimestampAt(uint64_t index);

  std::shared_ptr<RawDataBufferBase> buffer_;
  const std::string fwVersion_;
  std::mutex mutex_;  // Reads move the buffer's cursor.
};

}  // namespace qelrender
