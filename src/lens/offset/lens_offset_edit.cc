/*
 * Edits the text of an offset by parsing it into LensOffset records, changing them and formatting
 * them again. The input is fully parsed before the output is written, which lets both be one
 * string. An unreadable text becomes an empty list; it is either caught by a test of the count or
 * refused by FormatOffsetString, which fails without lenses. CropLensOffset does the arithmetic
 * for all the crops, and GetCropPreset supplies the numbers of a mode. Rotations take the body
 * into the lens's frame, so a factor on the left turns the lens's frame and one on the right turns
 * the body's.
 */
#include "lens/offset/lens_offset_edit.h"

#include <utility>

#include "geometry/rotation.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector2d;

// The modes of a six-lens ring shift its lenses left and right in turn; those of the larger sensor
// are for up to eight lenses.
constexpr int kRingModes = 10;
constexpr int kRingLenses = 6;
constexpr int kLargeSensorLenses = 8;

constexpr LensCrop kWholeSensor = {5280, 3956, 5280, 3956};
// The mode is the index, so the order is fixed, and the ring modes must be the first kRingModes
// rows. Those come in pairs: an even mode cuts 4000 x 3000 down to a window, and the next one pads
// that window back with the opposite shift.
constexpr LensCrop kCropModes[] = {
    {4000, 3000, 3840, 2880, 4},     {3840, 2880, 4000, 3000, -4},    {4000, 3000, 3840, 2160, 4},
    {3840, 2160, 4000, 3000, -4},    {4000, 3000, 3840, 1920, 4},     {3840, 1920, 4000, 3000, -4},
    {4000, 3000, 3200, 2400, 4},     {3200, 2400, 4000, 3000, -4},    {4000, 3000, 1920, 1440, 4},
    {1920, 1440, 4000, 3000, -4},    {5280, 3956, 5280, 2972},        {5280, 3956, 5024, 3380},
    {5280, 3956, 5280, 3940, 0, -4}, {5280, 3956, 5280, 2972, 0, -4}, {5280, 3956, 5248, 2972},
    {5280, 3956, 5248, 2970},        {5280, 3956, 5248, 3950},
};

Matrix3d TurnAboutZ(double radians) {
  return Eigen::AngleAxisd(radians, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

Vector2d SizeOf(const LensOffset& lens) { return {lens.width, lens.height}; }

// A picture scaled or cut to no area has no lens to describe.
bool HasArea(int32_t scaled_width, int32_t scaled_height, int32_t crop_width, int32_t crop_height) {
  return scaled_width > 0 && scaled_height > 0 && crop_width > 0 && crop_height > 0;
}

// Empty for an unreadable text.
LensOffsets Read(const std::string& text) {
  LensOffsets lenses;
  ParseOffsetString(text, lenses);
  return lenses;
}

}  // namespace

CropPreset GetCropPreset(int mode) {
  const bool known = mode >= 0 && mode < std::ssize(kCropModes);
  const LensCrop& crop = known ? kCropModes[mode] : kWholeSensor;
  // An unknown mode also gets eight shifts, all 0.
  const int lenses = known && mode < kRingModes ? kRingLenses : kLargeSensorLenses;
  CropPreset preset{crop.scaledWidth,
                    crop.scaledHeight,
                    crop.cropWidth,
                    crop.cropHeight,
                    std::vector(lenses, crop.shiftX),
                    std::vector(lenses, crop.shiftY)};
  // Lenses 1, 3 and 5 of a ring shift the other way: mode 0 gives 4, -4, 4, -4, 4, -4.
  for (int i = 1; i < lenses; i += 2) preset.shiftX[i] *= -1;
  return preset;
}

void CropLensOffset(LensOffset& lens, const LensCrop& crop) {
  const Vector2d scaled(crop.scaledWidth, crop.scaledHeight);
  const Vector2d window(crop.cropWidth, crop.cropHeight);
  // Uses the size the record has now, so it must come before the new size is stored. A width or
  // height of 0 gives a scale that is not finite.
  const Vector2d scale = scaled.cwiseQuotient(SizeOf(lens));
  lens.fx *= scale.x();
  lens.fy *= scale.y();
  // The cut removes half the surplus on each side. In mode 0 a centre of (2000, 1500) in 4000 x
  // 3000 moves by 4 - 80 and -60 to (1924, 1440). Mode 1 has a window larger than the picture, so
  // the half surplus is negative, and the centre returns to (2000, 1500).
  lens.center =
      Vector2d(crop.shiftX, crop.shiftY) - (scaled - window) / 2 + lens.center.cwiseProduct(scale);
  lens.width = crop.cropWidth;
  lens.height = crop.cropHeight;
}

bool CropOffsetString(const std::string& in, std::string& out, const LensCrop& crop) {
  if (!HasArea(crop.scaledWidth, crop.scaledHeight, crop.cropWidth, crop.cropHeight)) return false;
  LensOffsets lenses = Read(in);
  for (LensOffset& lens : lenses) CropLensOffset(lens, crop);
  return FormatOffsetString(lenses, out) == kOffsetOk;
}

bool CropOffsetStringPerLens(const std::string& in, std::string& out, const CropPreset& preset) {
  if (!HasArea(preset.scaledWidth, preset.scaledHeight, preset.cropWidth, preset.cropHeight)) {
    return false;
  }
  LensOffsets lenses = Read(in);
  // Spare shifts do no harm, so a preset for eight lenses also serves an offset of two.
  if (preset.shiftX.size() < lenses.size() || preset.shiftY.size() < lenses.size()) return false;
  for (size_t i = 0; i < lenses.size(); ++i) {
    CropLensOffset(lenses[i], {preset.scaledWidth, preset.scaledHeight, preset.cropWidth,
                               preset.cropHeight, preset.shiftX[i], preset.shiftY[i]});
  }
  return FormatOffsetString(lenses, out) == kOffsetOk;
}

int RotateOffsetString(const std::string& in, std::string& out, int angle, bool set_camera_type) {
  const bool quarter = angle == 90 || angle == -90;
  if (!quarter && angle != 0 && angle != 180) {
    out = in;
    return kEditDoesNotApply;
  }
  LensOffsets lenses = Read(in);
  if (lenses.size() != 1) return kEditNeedsOneLens;

  LensOffset& lens = lenses[0];
  const Matrix3d turn = TurnAboutZ(ToRadians(angle));
  // Measured from the middle of the old picture, then added to the middle of the new one, so the
  // sides must be swapped in between. For 90 degrees, a centre of (2100, 1500) in 4000 x 3000 is
  // (100, 0) from the middle, turns to (0, 100), and lands at (1500, 2100) in 3000 x 4000.
  const Vector2d from_middle = turn.topLeftCorner<2, 2>() * (lens.center - SizeOf(lens) / 2);
  if (quarter) std::swap(lens.width, lens.height);
  lens.center = from_middle + SizeOf(lens) / 2;
  lens.rotation = turn * lens.rotation;
  if (set_camera_type) lens.cameraType = kMirroredCameraType;
  return FormatOffsetString(lenses, out);
}

int ConvertSensorModeOffset(const std::string& in, std::string& out) {
  constexpr int kLensType = 35;
  constexpr LensCrop kToVideoWindow = {4056, 3040, 3840, 2160};
  constexpr LensCrop kToPaddedFrame = {5312, 2988, 5312, 3542};

  LensOffsets lenses = Read(in);
  if (lenses.empty()) return kEditDoesNotApply;
  LensOffset& lens = lenses[0];
  if (lenses.size() != 1 || lens.lensType != kLensType ||
      lens.width != kToVideoWindow.scaledWidth || lens.height != kToVideoWindow.scaledHeight) {
    out = in;
    return lenses.size() != 1 ? kEditNeedsOneLens : kEditDoesNotApply;
  }
  // The second crop scales from the size that the first one leaves, so the order matters. A centre
  // of (2028, 1520) becomes (1920, 1080), and then (2656, 1771), the middle again.
  CropLensOffset(lens, kToVideoWindow);
  CropLensOffset(lens, kToPaddedFrame);
  return FormatOffsetString(lenses, out);
}

int SwapDualLensOffset(const std::string& in, std::string& out) {
  LensOffsets lenses = Read(in);
  if (lenses.size() != 2) {
    if (!lenses.empty()) out = in;
    return kOffsetInvalid;
  }
  // Both products below need the old rotations, so they are worked out before the swap.
  const Matrix3d second = lenses[1].rotation;
  const Matrix3d second_to_first = lenses[0].rotation * TurnAboutZ(kPi) * second.transpose();
  // For a lens mounted close to the body's axes, rounding the entries to 0 or 1 in size gives the
  // exact mounting, and what remains is its small deviation from it.
  const Matrix3d deviation = second * Matrix3d(second.array().round()).transpose();

  std::swap(lenses[0], lenses[1]);
  for (LensOffset& lens : lenses) lens.center = SizeOf(lens) - lens.center;
  lenses[0].rotation = deviation * EulerToQuaternion({kPi / 2, 0, kPi}).toRotationMatrix();
  // Needs the new first rotation, set just above. Were that equal to the old second one, the two
  // half turns would cancel and leave the old first rotation.
  lenses[1].rotation = second_to_first * lenses[0].rotation * TurnAboutZ(kPi);
  return FormatOffsetString(lenses, out);
}

int ExtractLensOffset(const std::string& in, std::string& out, int index, bool half_turn) {
  const LensOffsets lenses = Read(in);
  if (index < 0 || index >= std::ssize(lenses)) return kOffsetInvalid;
  LensOffset lens = lenses[index];
  // Lenses from the third on keep the camera type they had.
  if (index <= 1) lens.cameraType = index;
  if (half_turn && index == 0 && lenses.size() == 2) lens.rotation *= TurnAboutZ(kPi);
  return FormatOffsetString({lens}, out);
}

bool SetOffsetRotation(const std::string& in, std::string& out, const Eigen::Quaterniond& q) {
  LensOffsets lenses = Read(in);
  if (lenses.empty()) return false;
  // Stored before the loop, which overwrites the first rotation. The first lens ends at exactly
  // `q`, which must have unit length to give a rotation.
  const Matrix3d change = lenses[0].rotation.transpose() * q.toRotationMatrix();
  for (LensOffset& lens : lenses) lens.rotation *= change;
  return FormatOffsetString(lenses, out) == kOffsetOk;
}

bool ReorderLensOffset(const std::string& in, std::string& out, const std::vector<int>& order) {
  const LensOffsets lenses = Read(in);
  LensOffsets chosen;
  // An index may occur twice, and then its lens is copied twice. An empty order fails when the
  // text is formatted.
  for (const int index : order) {
    if (index < 0 || index >= std::ssize(lenses)) return false;
    chosen.push_back(lenses[index]);
  }
  if (chosen.size() == 2) chosen[0].rotation *= TurnAboutZ(kPi);
  return FormatOffsetString(chosen, out) == kOffsetOk;
}

}  // namespace tvq
