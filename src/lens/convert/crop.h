// Offsets for recordings that use part of the calibrated picture.
#pragma once

#include <string>
#include <vector>

namespace tvq::OffsetConvert {

// Scales each lens's picture to the source size, cuts out a centred window, moves the lens by the
// shift, and scales the window to the destination size. The lenses of a pair, side by side or
// stacked, are each cropped in their own half.
//
// Copies the input when a size is not positive or a scaling would change the aspect ratio. An
// unreadable text becomes "0_0", which is not an offset either.
void CropOffset(const std::string& in, std::string& out, int src_width, int src_height,
                int crop_width, int crop_height, int dst_width, int dst_height, float shift_x,
                float shift_y);

// The same with a shift for each lens, 0 where a list ends early. A pair must lie side by side.
void CropOffsetWithLensShifts(const std::string& in, std::string& out, int src_width,
                              int src_height, int crop_width, int crop_height, int dst_width,
                              int dst_height, std::vector<float> shifts_x,
                              std::vector<float> shifts_y);

// The crop of a sensor mode, 0 to 16. Any other copies the input.
void ConvertSensorModeOffset(const std::string& in, std::string& out, int kind);

}  // namespace tvq::OffsetConvert
