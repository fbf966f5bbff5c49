#pragma once

#include <memory>

#include "asset/camera_model.h"
#include "metadata/metadata_container.h"

namespace Exiv2 {
class Image;
}

namespace qelrender {

// Looks for a calibration offset in the three places where cameras put it, in this order:
//   - the model tag, as text or in base64;
//   - the binary maker note of the first Quill, with a gyro sample and the serial number;
//   - a maker note "<offset> <ax>_<ay>_<az>_<gx>_<gy>_<gz>", with the camera type in the model tag.
// If one of them is there, `metadata` receives its values, and `camera` what they name or null.
void ParseExifOffset(Exiv2::Image& image, std::unique_ptr<extra_info::MetadataContainer>& metadata,
                     const CameraModelName*& camera);

}  // namespace qelrender
