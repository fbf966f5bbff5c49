// Offsets for pictures that are stored turned, or with their lenses exchanged.
//
// An angle is in degrees, turns the picture counter-clockwise, and must be 0, 90, 180 or -90 once
// truncated. With any other, or the wrong number of lenses, the output is a copy of the input.
#pragma once

#include <string>

namespace tvq::OffsetConvert {

// `set_camera_type` marks the offset with camera type 5. Without `update_angles` only the circle
// and the size follow the picture.
void RotateSingleLensOffset(const std::string& in, std::string& out, float angle,
                            bool set_camera_type, bool update_angles);

// Turns each half of a side-by-side pair, the second one the opposite way. `exchange` also turns
// the rig round and swaps the lenses' circles and angles, but not their coefficients or focal
// lengths.
void RotateDualLensOffset(const std::string& in, std::string& out, float angle, bool exchange);

// Swaps the lenses of a side-by-side pair with everything but their types, and turns the rig round.
void ConvertSelfieOffset(const std::string& in, std::string& out);

}  // namespace tvq::OffsetConvert
