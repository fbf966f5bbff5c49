// Text-to-text edits of an offset through the stabiliser's records, so the result is in the oldest
// version that can carry it. An unreadable input, or a lens that is not there, is a failure that
// leaves the output untouched. `in` and `out` may be one string. All functions are pure.
//
// tvq::OffsetConvert has functions of similar names, which follow other rules.
#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <string>
#include <vector>

#include "lens/offset/lens_offset.h"

namespace tvq {

// Scales a lens's picture, cuts out a centred window (or pads to it), and moves the lens's centre.
// The string forms fail for a size that is not above 0.
struct LensCrop {
  int32_t scaledWidth = 0, scaledHeight = 0;
  int32_t cropWidth = 0, cropHeight = 0;
  double shiftX = 0, shiftY = 0;
};

// The same with a shift for each lens.
struct CropPreset {
  int32_t scaledWidth = 0, scaledHeight = 0;
  int32_t cropWidth = 0, cropHeight = 0;
  std::vector<double> shiftX, shiftY;
};

// The crop of a recording mode, 0 to 16. Any other gives the whole 5280 x 3956 sensor.
CropPreset GetCropPreset(int mode);

void CropLensOffset(LensOffset& lens, const LensCrop& crop);
bool CropOffsetString(const std::string& in, std::string& out, const LensCrop& crop);
bool CropOffsetStringPerLens(const std::string& in, std::string& out, const CropPreset& preset);

// Results beside kOffsetOk and kOffsetInvalid.
inline constexpr int kEditNeedsOneLens = 1;
inline constexpr int kEditDoesNotApply = 2;

// Turns the picture of a one-lens offset clockwise by 0, 90, 180 or -90 degrees; another angle
// copies the input. `set_camera_type` marks the result with camera type 5.
int RotateOffsetString(const std::string& in, std::string& out, int angle, bool set_camera_type);

// Takes a lens of type 35 from its 4056 x 3040 sensor to 5312 x 3542. Copies any other offset.
// An unreadable text does not apply.
int ConvertSensorModeOffset(const std::string& in, std::string& out);

// Exchanges the lenses of a pair and turns both pictures half round. Copies any other offset, and
// returns -1.
int SwapDualLensOffset(const std::string& in, std::string& out);

// One lens, with camera type 0 or 1 if it was the first or the second. `half_turn` turns the first
// lens of a pair round about the body's z axis.
int ExtractLensOffset(const std::string& in, std::string& out, int index, bool half_turn);

// Gives the first lens the rotation `q`; the others keep theirs relative to it.
bool SetOffsetRotation(const std::string& in, std::string& out, const Eigen::Quaterniond& q);

// The lenses that `order` names. Of two, the first is turned round about the body's z axis.
bool ReorderLensOffset(const std::string& in, std::string& out, const std::vector<int>& order);

}  // namespace tvq
