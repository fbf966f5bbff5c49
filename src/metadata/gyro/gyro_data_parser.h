#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "metadata/gyro/gyro_data_serializer.h"
#include "metadata/gyro/gyro_sample.h"

namespace extra_info {

// A cursor over the samples of one gyro record: RawGyroSample if `raw`, otherwise GyroSample. Times
// are in the unit of that form, and a partial sample at the end is ignored. An operation that
// returns false changes nothing. Not thread-safe.
class GyroDataParser {
 public:
  // For bare samples. A `start_timestamp` of 0 is replaced by that of the first sample.
  GyroDataParser(bool raw, int64_t start_timestamp);
  // For wrapped samples. The wrapper gives the start time stamp and the data type.
  GyroDataParser(std::shared_ptr<GyroDataSerializer> decoder, bool raw);
  virtual ~GyroDataParser() = default;

  // Takes a record's payload, without moving the cursor. Fails only if the decoder does.
  [[nodiscard]] bool Parse(const std::vector<uint8_t>& bytes);

  // The samples, back to back. They may be moved out.
  std::vector<uint8_t>& Data() { return bytes_; }
  uint64_t Count() const { return bytes_.size() / SampleSize(); }
  int64_t StartTimestamp() const { return start_timestamp_; }
  // A PBGyroDataType number, or -1 without a decoder.
  int32_t GyroDataType() const { return data_type_; }
  // The time last read or sought.
  int64_t CurrentTimestamp() const { return current_timestamp_; }

  // Each fails at the end, and for samples of the other form.
  [[nodiscard]] bool NextGyroData(GyroSample& out);
  [[nodiscard]] bool NextRawGyroData(RawGyroSample& out);

  [[nodiscard]] bool SeekToIndex(uint64_t index);
  // Moves to the first sample that is not before `timestamp`; fails if there is none. Against
  // GyroSample's signed times the argument is read as signed, so UINT64_MAX is -1, before them all.
  [[nodiscard]] bool SeekToTimestamp(uint64_t timestamp);

  // Makes the run `count` samples long by repeating it, shifted in time, and returns the time at
  // which the last repetition starts. With raw samples or none, or a count whose bytes could not be
  // held (more than the machine's memory, or refused by the allocator), returns 0 and changes
  // nothing.
  int64_t MockGyroData(uint64_t count);

  // Write one line per sample; a file that cannot be written is not reported. DumpScaled converts
  // raw axes to g and radians per second, by the ranges set here.
  void Dump(const std::string& path) const;
  void DumpScaled(const std::string& path) const;
  void SetAccRange(uint32_t g) { acc_range_ = g; }
  void SetGyroRange(uint32_t degrees_per_second) { gyro_range_ = degrees_per_second; }

 private:
  size_t SampleSize() const { return raw_ ? sizeof(RawGyroSample) : sizeof(GyroSample); }
  int64_t TimestampAt(uint64_t index) const;
  bool IsBefore(uint64_t index, uint64_t timestamp) const;

  template <typename T>
  T ReadAt(uint64_t index) const;
  template <typename Sample>
  bool Next(Sample& out);

  const bool raw_;
  const std::shared_ptr<GyroDataSerializer> decoder_;
  std::vector<uint8_t> bytes_;
  int64_t start_timestamp_ = 0;
  int32_t data_type_ = -1;
  uint64_t read_index_ = 0;
  int64_t current_timestamp_ = 0;
  uint32_t acc_range_ = kDefaultAccRange;
  uint32_t gyro_range_ = kDefaultGyroRange;
};

}  // namespace extra_info
