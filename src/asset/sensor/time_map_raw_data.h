#pragma once

#include <cstdint>
#include <memory>

#include "asset/buffer/raw_data_buffer.h"
#include "base/buffer_ref.h"

namespace qelrender {

// A piecewise linear map of times. One thread at a time.
class TimeMapRawData {
 public:
  virtual ~TimeMapRawData() = default;

  // The whole trailer record.
  virtual const uint8_t* GetRawData() const = 0;
  // Constant before the first point; behind the last one it continues the last piece.
  virtual double MapTime(double time) = 0;
  virtual void ParseHeader() = 0;
};

class FixedTimeMapRawData : public TimeMapRawData {
 public:
  explicit FixedTimeMapRawData(chisel::ReadOnlyBufferRef record);

  // An invalid map leaves every time as it is.
  bool IsValid() const { return points_ != nullptr; }

  const uint8_t* GetRawData() const override { return record_.Data(); }
  double MapTime(double time) override;
  void ParseHeader() final;

 private:
  const chisel::ReadOnlyBufferRef record_;
  std::shared_ptr<RawDataBufferBase> points_;
};

}  // namespace qelrender
