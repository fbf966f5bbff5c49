/*
 * Cuts H.264 and HEVC data into NAL units, whether start codes separate them or a configuration
 * record stores them with lengths. The units are views into the caller's bytes and last only as
 * long as those do; `UnescapeRbsp` alone makes a copy. Units come out still escaped, so a parser
 * has to unescape one before it reads fields bit by bit.
 */
#include "media/ffmpeg/h26x/nal.h"

#include "media/ffmpeg/mp4/box.h"

namespace tvq {
namespace {

constexpr size_t kStartCodeSize = 3;
constexpr uint8_t kEmulationPreventionByte = 3;
// The bytes of each record before its first count.
constexpr size_t kAvcRecordHeadSize = 5;
constexpr size_t kHevcRecordHeadSize = 22;

void TakeUnits(mp4::BigEndianReader& reader, size_t count, std::vector<NalUnit>& units) {
  for (size_t i = 0; i < count && reader.ok(); ++i) {
    // A zero length gives an empty unit, which is passed over. A length beyond the end fails the
    // reader, which ends the loop whatever the count says.
    const NalUnit unit = reader.Take(reader.Read(2));
    if (!unit.empty()) units.push_back(unit);
  }
}

}  // namespace

size_t FindStartCode(std::span<const uint8_t> data, size_t from) {
  for (size_t i = from; i + kStartCodeSize <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      // In 00 00 00 01 the match is at 1, and the zero before it moves the result to 0. A zero
      // before `from` is not looked at.
      return i > from && data[i - 1] == 0 ? i - 1 : i;
    }
  }
  return data.size();
}

std::vector<NalUnit> SplitAnnexB(std::span<const uint8_t> data) {
  std::vector<NalUnit> units;
  for (size_t code = FindStartCode(data, 0); code < data.size();) {
    // The third byte tells the two forms apart: after 00 00 00 01 the unit begins 4 bytes on,
    // after 00 00 01 it begins 3 bytes on.
    const size_t begin = code + kStartCodeSize + (data[code + 2] == 0 ? 1 : 0);
    code = FindStartCode(data, begin);
    // Zeros before the next code are padding or belong to it. A unit never ends in a zero byte, so
    // trimming takes nothing from it.
    size_t end = code;
    while (end > begin && data[end - 1] == 0) --end;
    if (end > begin) units.push_back(data.subspan(begin, end - begin));
  }
  return units;
}

std::optional<std::vector<NalUnit>> SplitAvcRecord(std::span<const uint8_t> record) {
  mp4::BigEndianReader reader(record);
  reader.Skip(kAvcRecordHeadSize);
  std::vector<NalUnit> units;
  TakeUnits(reader, reader.Read(1) & 0x1F, units);  // SPS
  TakeUnits(reader, reader.Read(1), units);         // PPS
  if (!reader.ok()) return std::nullopt;
  return units;
}

std::optional<std::vector<NalUnit>> SplitHevcRecord(std::span<const uint8_t> record) {
  mp4::BigEndianReader reader(record);
  reader.Skip(kHevcRecordHeadSize);
  std::vector<NalUnit> units;
  // On a cut-off record the count reads as 0, the loop is skipped, and the check below reports the
  // failure.
  for (size_t arrays = reader.Read(1); arrays > 0; --arrays) {
    reader.Skip(1);  // The units' type, which each repeats.
    TakeUnits(reader, reader.Read(2), units);
  }
  if (!reader.ok()) return std::nullopt;
  return units;
}

std::vector<uint8_t> UnescapeRbsp(std::span<const uint8_t> escaped) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(escaped.size());
  size_t zeros = 0;
  for (const uint8_t byte : escaped) {
    if (zeros < 2 || byte != kEmulationPreventionByte) rbsp.push_back(byte);
    // A dropped 3 also resets the run, so 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

}  // namespace tvq
