#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "asset/buffer/raw_data_buffer.h"
#include "asset/sensor/raw_items.h"

namespace qelrender {

// The state of automatic exposure, white balance and focus over a recording. Times are milliseconds
// from the first frame. One thread at a time.
class ThreeARawData {
 public:
  virtual ~ThreeARawData() = default;

  // The first record at or after the time, or else the last one.
  [[nodiscard]] virtual bool GetRecordAt(double time_ms, RawThreeAItem& record) = 0;
  // RawThreeAItem::Value, interpolated and truncated. Constant outside the records; 0 without any.
  virtual uint32_t GetValueAt(double time_ms) = 0;
  virtual bool IsFileBacked() const = 0;
};

class FixedThreeARawData : public ThreeARawData {
 public:
  // `time_offset_ms` is the system time of the first frame.
  FixedThreeARawData(double time_offset_ms, std::shared_ptr<RawDataBufferBase> buffer);

  bool GetRecordAt(double time_ms, RawThreeAItem& record) override;
  uint32_t GetValueAt(double time_ms) override;
  bool IsFileBacked() const override { return buffer_->IsFileBacked(); }

  [[nodiscard]] bool GetAllRecords(std::vector<RawThreeAItem>& records);

 private:
  const double timeOffset_;
  const std::shared_ptr<RawDataBufferBase> buffer_;
};

}  // namespace qelrender
