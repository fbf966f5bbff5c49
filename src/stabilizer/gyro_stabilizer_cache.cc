// The cache: the format value (u64); the gyro type, filter flag and filter type (int32); the
// orientations and then the times, each after their count (u64); the main orientation.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "base/file.h"
#include "stabilizer/gyro_stabilizer.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Quaterniond;

constexpr uint64_t kFormat = 20400;

struct CachedState {
  int32_t gyro_type = 0;
  int32_t filter_flag = 0;
  int32_t filter_type = 0;
  Deque<Quaterniond> orientations;
  Deque<double> times;
  Quaterniond main_orientation;
};

// A track is what the stabiliser makes: times that are numbers and never fall, and rotations that
// are numbers. The feeds and lookups of its users rely on both.
bool IsTrack(const CachedState& state) {
  for (size_t i = 0; i < state.times.size(); ++i) {
    const double time = state.times[i];
    if (!std::isfinite(time) || (i > 0 && time < state.times[i - 1])) return false;
  }
  const auto finite = [](const Quaterniond& q) { return q.coeffs().allFinite(); };
  return std::all_of(state.orientations.begin(), state.orientations.end(), finite) &&
         finite(state.main_orientation);
}

// Throws when the bytes end early.
bool ReadState(ByteArchiveReader& reader, CachedState& state) {
  uint64_t format = 0;
  reader.ReadU64(format);
  if (format != kFormat) return false;
  reader.ReadInt32(state.gyro_type).ReadInt32(state.filter_flag).ReadInt32(state.filter_type);
  state.orientations.resize(reader.ReadCount(sizeof(Quaterniond)), Quaterniond::Identity());
  for (Quaterniond& q : state.orientations) reader.ReadQuaternion(q);
  state.times.resize(reader.ReadCount(sizeof(double)), 0);
  for (double& time : state.times) reader.ReadU64(time);
  reader.ReadQuaternion(state.main_orientation);
  return state.times.size() == state.orientations.size() && IsTrack(state);
}

// Leaves a file that is no cache after its format value, so that a large one costs nothing. The
// bytes are read straight into the buffer that the archive reader then takes over; a regular file
// is read in one block of its size.
bool ReadCacheFile(const std::string& path, std::vector<char>& bytes) {
  constexpr size_t kReadStep = 65536;
  const chisel::FilePtr file = chisel::OpenFile(path, "rb");
  if (!file) return false;
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  uint64_t format = 0;
  if (std::fread(&format, 1, sizeof format, file.get()) != sizeof format || format != kFormat)
    return false;
  struct stat status;
  const bool sized = fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode);
  bytes.resize(std::max<size_t>(sizeof format, sized ? status.st_size : 0));
  std::memcpy(bytes.data(), &format, sizeof format);
  bytes.resize(sizeof format + std::fread(bytes.data() + sizeof format, 1,
                                          bytes.size() - sizeof format, file.get()));
  // What a pipe holds, or what a file gained since its size was taken.
  std::vector<char> step(kReadStep);
  for (size_t got; (got = std::fread(step.data(), 1, step.size(), file.get())) > 0;)
    bytes.insert(bytes.end(), step.begin(), step.begin() + static_cast<ptrdiff_t>(got));
  return !std::ferror(file.get());
}

}  // namespace

bool GyroStabilizer::Serialize(ByteArchiveWriter& writer) const {
  writer.WriteU64(kFormat).WriteInt32(gyro_type_).WriteInt32(filter_flag_).WriteInt32(filter_type_);
  writer.WriteU64(track_.orientations().size());
  for (const Quaterniond& q : track_.orientations()) writer.WriteQuaternion(q);
  writer.WriteU64(track_.times().size());
  for (const double time : track_.times()) writer.WriteU64(time);
  writer.WriteQuaternion(main_orientation_);
  return true;
}

bool GyroStabilizer::Deserialize(ByteArchiveReader& reader) {
  CachedState state;
  try {
    if (!ReadState(reader, state)) return false;
  } catch (const std::exception&) {
    return false;
  }
  gyro_type_ = state.gyro_type;
  filter_type_ = state.filter_type;
  track_.orientations() = std::move(state.orientations);
  track_.times() = std::move(state.times);
  main_orientation_ = state.main_orientation;
  return true;
}

bool GyroStabilizer::SerializeToBuffer(std::vector<char>& out) const {
  ByteArchiveWriter writer;
  Serialize(writer);
  out = std::move(writer).bytes();
  return true;
}

bool GyroStabilizer::DeserializeFromBuffer(std::vector<char> in) {
  ByteArchiveReader reader(std::move(in));
  return Deserialize(reader);
}

bool GyroStabilizer::SaveToFile(const std::string& path) const {
  std::vector<char> bytes;
  return SerializeToBuffer(bytes) && chisel::WriteFile(path, bytes.data(), bytes.size());
}

bool GyroStabilizer::LoadFromFile(const std::string& path) {
  std::vector<char> bytes;
  return ReadCacheFile(path, bytes) && DeserializeFromBuffer(std::move(bytes));
}

}  // namespace tvq::Stabilizer
