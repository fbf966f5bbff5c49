#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace extra_info {

// Wraps and unwraps the sample bytes of a gyro record that is stored with a description.
// `type` is a PBGyroDataType number.
class GyroDataSerializer {
 public:
  virtual ~GyroDataSerializer() = default;

  // A failure leaves the three outputs alone.
  [[nodiscard]] virtual bool DeserializeGyroData(const std::vector<uint8_t>& wrapped,
                                                 std::vector<uint8_t>& records,
                                                 int64_t& time_offset, int32_t& type) = 0;

  [[nodiscard]] virtual bool SerializeGyroData(const std::vector<uint8_t>& records,
                                               int64_t time_offset, int32_t type,
                                               std::string& out) = 0;
};

}  // namespace extra_info
