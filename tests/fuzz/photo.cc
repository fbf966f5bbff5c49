// A photo in memory: its EXIF and XMP, and the camera and calibration that they name.
#include <vector>

#include "asset/asset_info.h"
#include "asset/image/image_asset.h"
#include "asset/parse_flags.h"
#include "fuzz/targets.h"

namespace fuzz {

void Photo(const uint8_t* data, size_t size) {
  qelrender::ImageAsset photo(std::vector<uint8_t>(data, data + size));
  if (!photo.Parse(qelrender::kParseExif | qelrender::kParseXmp)) return;
  (void)photo.GetOffset();
  (void)photo.GetCameraName();
  (void)photo.GetLensType();
  (void)photo.GetWidth();
  (void)photo.GetHeight();
  (void)photo.IsPanoramaFormat();
  (void)photo.GetXmpValueString("Xmp.GPano.ProjectionType");
  (void)photo.GetXmpValueRational("Xmp.GPano.PoseHeadingDegrees");
  (void)photo.GetExifValueString("Exif.Image.Model");
  qelrender::AssetInfo info;
  (void)photo.GetAssetInfo(info);
}

}  // namespace fuzz
