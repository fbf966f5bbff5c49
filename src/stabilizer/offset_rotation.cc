/*
 * Parses a legacy offset into numbers, replaces its lens angles and prints all fields again. A
 * single lens simply takes the target, a pair keeps the rotation between its two lenses, and a
 * ring applies one common change to all six. Whatever the parser or the later checks refuse comes
 * back as the text that was passed in, so a caller sees a refusal only as unchanged text.
 */
#include "stabilizer/offset_rotation.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <vector>

#include "geometry/angles.h"
#include "geometry/rotation.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

// A lens record is its circle, its angles and, in a ring of six, three or six integers.
constexpr size_t kAnglesAt = 3;
constexpr size_t kIntegersAt = 6;
constexpr size_t kRingRecord = 9;
constexpr size_t kLongRingRecord = 12;
constexpr int kRingLenses = 6;

// The last field holds the version above its low 16 bits.
constexpr double kFirstCodeOfVersion2 = 2 << 16;

// `values` holds one record per lens, back to back, and then the trailing fields. With records of
// 9, the angles of lens 2 are at 2 * 9 + 3 = 21 to 23. Both accessors index unchecked and rely on
// the size test in Parse.
struct LegacyOffset {
  int lenses = 0;
  size_t record_size = kIntegersAt;
  std::vector<double> values;  // All that follow the lens count.

  Quaterniond Rotation(int lens) const {
    return EulerDegreesToQuaternion(Vector3d::Map(&values[lens * record_size + kAnglesAt]));
  }
  void SetRotation(int lens, const Quaterniond& q,
                   const Quaterniond& base = Quaterniond::Identity()) {
    Vector3d::Map(&values[lens * record_size + kAnglesAt]) = QuaternionToEulerDegrees(q, base);
  }
};

std::optional<LegacyOffset> Parse(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  LegacyOffset offset;
  in >> offset.lenses;
  // A failed read leaves 0 in `lenses`, so text without a leading number is refused here too.
  if (offset.lenses != 1 && offset.lenses != 2 && offset.lenses != kRingLenses) return std::nullopt;
  char separator = 0;
  for (double value = 0; in >> separator >> value;) {
    // Keeps each value within what the conversion to int in Format can represent.
    if (std::abs(value) > std::numeric_limits<int>::max()) return std::nullopt;
    offset.values.push_back(value);
  }
  if (offset.lenses == kRingLenses) {
    // Only a total of exactly 6 * 12 + 1 = 73 values selects the long record; any other ring is
    // read in records of 9.
    offset.record_size =
        offset.values.size() == kRingLenses * kLongRingRecord + 1 ? kLongRingRecord : kRingRecord;
  }
  // Ensures that the angles of each lens exist, and that `back()` below has an element to read.
  if (offset.values.size() < offset.lenses * offset.record_size) return std::nullopt;
  if (offset.values.back() >= kFirstCodeOfVersion2) return std::nullopt;
  return offset;
}

std::string Format(const LegacyOffset& offset) {
  constexpr int kCircleDigits = 6;
  constexpr int kAngleDigits = 12;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << offset.lenses;
  for (size_t i = 0; i < offset.values.size(); ++i) {
    const double value = offset.values[i];
    const size_t field = i % offset.record_size;
    out << '_';
    const bool in_record = i < offset.lenses * offset.record_size;
    if (in_record && field < kIntegersAt) {
      out << std::setprecision(field < kAnglesAt ? kCircleDigits : kAngleDigits) << value;
    } else if (in_record && field >= kRingRecord) {
      // The last three of a long ring record stay doubles, so a small negative one reads "-0".
      out << std::setprecision(kAngleDigits) << std::round(value);
    } else {
      // A pair's integers are cut towards zero and the others are rounded: 2.7 becomes 2 for two
      // lenses, but 3 for one or six.
      out << static_cast<int>(offset.lenses == 2 ? value : std::round(value));
    }
  }
  return out.str();
}

void TurnPair(LegacyOffset& offset, int index, const Quaterniond& target) {
  const Quaterniond half_turn(0, 0, 0, 1);
  // Both rotations are copied out before either lens is written, because each branch derives the
  // other lens from the old relation between them. `back * front.conjugate()`, or its inverse,
  // carries that relation over to the new orientation.
  const Quaterniond front = offset.Rotation(0);
  const Quaterniond back = offset.Rotation(1) * half_turn;
  if (index == 0) {
    const Quaterniond new_front = target * half_turn.conjugate();
    offset.SetRotation(0, new_front);
    offset.SetRotation(1, back * front.conjugate() * new_front, half_turn);
  } else {
    offset.SetRotation(1, target);
    offset.SetRotation(0, front * back.conjugate() * target, half_turn);
  }
}

void TurnRing(LegacyOffset& offset, int index, const Quaterniond& target) {
  // Lens `index` ends at the target times its place in the ring, in steps of 60 degrees about z:
  // -120 degrees for index 2.
  const Eigen::AngleAxisd place(-index * 2 * kPi / kRingLenses, Vector3d::UnitZ());
  // Computed once before the loop, which overwrites the very rotation it is derived from.
  // Multiplying each lens by it on the right cancels out between any two lenses, so their relative
  // rotations stay.
  const Quaterniond change = offset.Rotation(index).conjugate() * target * place;
  for (int lens = 0; lens < kRingLenses; ++lens)
    offset.SetRotation(lens, offset.Rotation(lens) * change);
}

}  // namespace

std::string RotateOffsetByQuaternion(const std::string& text, int index,
                                     const Quaterniond& orientation) {
  std::optional<LegacyOffset> offset = Parse(text);
  // The plain norm of a huge quaternion overflows, and one of no length is no rotation.
  const double norm = orientation.coeffs().stableNorm();
  // The comparison is negated so that a NaN norm fails it as well.
  if (!offset || !orientation.coeffs().allFinite() || !(norm > 0)) return text;
  const Quaterniond target = Quaterniond(orientation.coeffs() / norm).conjugate();
  // A single lens takes the target without `index` being consulted.
  if (offset->lenses == 1) {
    offset->SetRotation(0, target);
  } else if (index < 0 || index >= offset->lenses) {
    return text;
  } else if (offset->lenses == 2) {
    TurnPair(*offset, index, target);
  } else {
    TurnRing(*offset, index, target);
  }
  return Format(*offset);
}

}  // namespace tvq
