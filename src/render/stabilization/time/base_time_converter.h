#pragma once

namespace tvq {
struct ClipTime;
}

namespace qelrender {

// Turns video times into gyro-clock times, both in milliseconds. Converters are made with
// std::make_shared of their own type and held through this interface.
class BaseTimeConverter {
 public:
  // The delay added to every converted time.
  virtual void SetTimeOffsetMs(double ms) = 0;
  virtual double GetTimeOffsetMs() = 0;
  // An implementation may rewrite `time` to the video time it converted.
  virtual double ToGyroTimeMs(tvq::ClipTime& time, int imuIndex) = 0;
  // While set, every conversion uses this video time in place of the one asked for. Clearing keeps
  // the value.
  virtual void SetFixedTimeMs(double ms) = 0;
  virtual void ClearFixedTime() = 0;
  virtual bool HasFixedTime() = 0;
  virtual double GetFixedTimeMs() = 0;

 protected:
  ~BaseTimeConverter() = default;
};

}  // namespace qelrender
