/*
 * Holds a record's samples as one byte buffer and reads them by index, in the raw or the plain
 * form chosen at construction. Parse fills the buffer, through the decoder if there is one; the
 * seeks then set the read index and the Next methods advance it. Each of them also updates the
 * current time. Repeating the run replaces the buffer but leaves the cursor where it was.
 */
#include "metadata/gyro/gyro_data_parser.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <new>
#include <utility>

#include "base/log.h"
#include "base/physical_memory.h"

namespace extra_info {
namespace {

// Between the last sample of one repetition and the first of the next, for 500 Hz data.
constexpr uint64_t kRepetitionGapMs = 3;

// The classic locale keeps digit grouping and decimal commas out of the numbers, and max_digits10
// gives enough digits to read a double back exactly.
std::ofstream OpenDump(const std::string& path) {
  std::ofstream file(path, std::ios::binary);
  file.imbue(std::locale::classic());
  file.precision(std::numeric_limits<double>::max_digits10);
  return file;
}

}  // namespace

GyroDataParser::GyroDataParser(bool raw, int64_t start_timestamp)
    : raw_(raw), start_timestamp_(start_timestamp) {}

GyroDataParser::GyroDataParser(std::shared_ptr<GyroDataSerializer> decoder, bool raw)
    : raw_(raw), decoder_(std::move(decoder)) {}

template <typename T>
T GyroDataParser::ReadAt(uint64_t index) const {
  // Copies the first bytes of the sample, so T may be the whole sample or just its leading time
  // stamp. The index is not checked here; callers keep it below Count().
  T value;
  std::memcpy(&value, bytes_.data() + index * SampleSize(), sizeof(value));
  return value;
}

// Both forms begin with their time stamp.
int64_t GyroDataParser::TimestampAt(uint64_t index) const { return ReadAt<int64_t>(index); }

// Raw time stamps compare as unsigned, the others as signed, so a GyroSample at -5 is before 0.
bool GyroDataParser::IsBefore(uint64_t index, uint64_t timestamp) const {
  return raw_ ? ReadAt<uint64_t>(index) < timestamp
              : ReadAt<int64_t>(index) < static_cast<int64_t>(timestamp);
}

bool GyroDataParser::Parse(const std::vector<uint8_t>& bytes) {
  if (decoder_) return decoder_->DeserializeGyroData(bytes, bytes_, start_timestamp_, data_type_);
  bytes_ = bytes;
  if (start_timestamp_ == 0 && Count() > 0) start_timestamp_ = TimestampAt(0);
  return true;
}

template <typename Sample>
bool GyroDataParser::Next(Sample& out) {
  // The form is told by the sample's size alone.
  if (sizeof(Sample) != SampleSize() || read_index_ >= Count()) return false;
  out = ReadAt<Sample>(read_index_++);
  current_timestamp_ = static_cast<int64_t>(out.timestamp);
  return true;
}

bool GyroDataParser::NextGyroData(GyroSample& out) { return Next(out); }

bool GyroDataParser::NextRawGyroData(RawGyroSample& out) { return Next(out); }

bool GyroDataParser::SeekToIndex(uint64_t index) {
  if (index >= Count()) return false;
  read_index_ = index;
  current_timestamp_ = TimestampAt(index);
  return true;
}

bool GyroDataParser::SeekToTimestamp(uint64_t timestamp) {
  // Emptiness is tested first, as Count() - 1 would wrap. The last sample not being before the
  // time is what ends the loop below, even if the samples are out of order.
  if (Count() == 0 || IsBefore(Count() - 1, timestamp)) return false;
  // Keeps the time asked for, not the sample's: with samples at 10, 12 and 14, seeking 11 gives
  // index 1 and a current time of 11.
  current_timestamp_ = static_cast<int64_t>(timestamp);
  read_index_ = 0;
  while (IsBefore(read_index_, timestamp)) ++read_index_;
  return true;
}

int64_t GyroDataParser::MockGyroData(uint64_t count) {
  if (raw_) {
    LOG(E) << "GyroDataParser not support MockGyroData except 500hz gyro data";
    return 0;
  }
  const uint64_t run = Count();
  if (run == 0) return 0;
  std::vector<uint8_t> repeated;
  // A run larger than the machine's memory could never be held.
  if (count <= chisel::PhysicalMemoryBytes() / sizeof(GyroSample)) {
    // A refused allocation leaves the buffer empty, which the size check below turns into a return
    // of 0.
    try {
      repeated.resize(count * sizeof(GyroSample));
    } catch (const std::bad_alloc&) {
    }
  }
  if (repeated.size() != count * sizeof(GyroSample)) {
    LOG(E) << "MockGyroData count too large: " << count;
    return 0;
  }

  // Unsigned, so that the time stamps of a damaged record wrap instead of overflowing.
  const auto first = ReadAt<uint64_t>(0);
  // Samples at 0, 2 and 4 give a period of 4 - 0 + 3 = 7, so the second repetition has 7, 9 and
  // 11.
  const uint64_t period = ReadAt<uint64_t>(run - 1) - first + kRepetitionGapMs;
  uint64_t shift = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The division comes first and drops the remainder, so that a whole repetition shares one
    // shift. For a run of 3 and a count of 7, the last index 6 gives 6 / 3 * 7 = 14.
    shift = i / run * period;
    GyroSample sample = ReadAt<GyroSample>(i % run);
    sample.timestamp = static_cast<int64_t>(ReadAt<uint64_t>(i % run) + shift);
    std::memcpy(repeated.data() + i * sizeof(GyroSample), &sample, sizeof(sample));
  }
  // Replaced only now, since the loop reads the original run throughout.
  bytes_ = std::move(repeated);
  return static_cast<int64_t>(first + shift);
}

void GyroDataParser::Dump(const std::string& path) const {
  std::ofstream file = OpenDump(path);
  for (uint64_t i = 0; i < Count(); ++i) {
    (raw_ ? file << ReadAt<RawGyroSample>(i) : file << ReadAt<GyroSample>(i)) << '\n';
  }
}

void GyroDataParser::DumpScaled(const std::string& path) const {
  if (!raw_) return Dump(path);
  std::ofstream file = OpenDump(path);
  for (uint64_t i = 0; i < Count(); ++i) {
    const auto sample = ReadAt<RawGyroSample>(i);
    // One line holds the unscaled time stamp, then the acceleration axes and the gyro axes, each
    // after an underscore.
    file << sample.timestamp;
    for (const uint16_t axis : sample.acc) file << '_' << ScaleAcceleration(axis, acc_range_);
    for (const uint16_t axis : sample.gyro) file << '_' << ScaleAngularRate(axis, gyro_range_);
    file << '\n';
  }
}

}  // namespace extra_info
