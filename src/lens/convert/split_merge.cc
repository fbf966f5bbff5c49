/*
 * Moves lenses between a shared picture and pictures of their own. Extraction splits a pair, keeps
 * one lens and stamps it with camera type 0 or 1; merging reads those stamps to restore the order,
 * then joins the halves again.
 */
#include "lens/convert/split_merge.h"

#include <algorithm>

#include "lens/convert/calibration.h"

namespace tvq::OffsetConvert {
namespace {

constexpr uint32_t kFirstOfPair = 0;
constexpr uint32_t kSecondOfPair = 1;

uint32_t PairCameraType(int lens_type) {
  constexpr int kLensesOfCameraType11[] = {70, 71, 77, 78, 79};
  return std::ranges::count(kLensesOfCameraType11, lens_type) > 0 ? 11 : 12;
}

}  // namespace

int ExtractLensOffset(const std::string& in, std::string& out, int index) {
  bool single = false;
  const bool extracted = Rewrite(in, out, [&](Calibration& calibration) {
    single = calibration.lenses.size() == 1;
    // A single lens is refused here as well, but `single` turns that refusal into success in the
    // return value.
    if (single || index < 0 || index >= std::ssize(calibration.lenses)) return false;
    if (calibration.IsPair()) calibration.SplitSideBySide();
    calibration.lenses = {calibration.lenses[index]};
    calibration.camera_type = index == 0 ? kFirstOfPair : kSecondOfPair;
    return true;
  });
  return extracted || single ? kConverted : kNotConverted;
}

int MergeLensOffsets(const std::string& a, const std::string& b, std::string& out) {
  Calibration pair(a);
  Calibration other(b);
  if (pair.lenses.size() != 1 || other.lenses.size() != 1 || pair.version != other.version ||
      pair.lenses[0].type != other.lenses[0].type) {
    return kNotConverted;
  }
  // Read before the swap, so the size stays that of `a` even when `a` holds the second lens.
  const int width = offset_text::Doubled(pair.lenses[0].width);
  const int height = pair.lenses[0].height;
  if (pair.camera_type == kSecondOfPair) std::swap(pair, other);
  // Two second lenses also fail here, because the swap merely puts another 1 in front.
  if (pair.camera_type != kFirstOfPair || other.camera_type != kSecondOfPair) return kNotConverted;

  pair.lenses.push_back(other.lenses[0]);
  pair.JoinSideBySide();
  for (Lens& lens : pair.lenses) {
    lens.width = width;
    lens.height = height;
  }
  pair.camera_type = PairCameraType(pair.lenses[0].type);
  return pair.Format(out) ? kConverted : kNotConverted;
}

}  // namespace tvq::OffsetConvert
