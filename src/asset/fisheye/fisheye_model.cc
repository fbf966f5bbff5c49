/*
 * Builds the renderer's camera model from an offset string, and writes a model back as such a
 * string. The curve and field of view of a lens come from the table by its type, while its circle,
 * rotation and picture size come from the offset. CreateFisheyeModelFromOffset adds the blend
 * settings, which it looks up by the type and version found in the basic step.
 */
#include "asset/fisheye/fisheye_model.h"

#include <algorithm>
#include <utility>

#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "base/string_printf.h"
#include "lens/curve/vision_table.h"
#include "lens/offset/camera_offset.h"

namespace qelrender {
namespace {

constexpr int kLensTypeBits = 8;
// A type code of 515, which is 2 * 256 + 3, splits into version 2 and type 3.
constexpr int32_t kLensTypeMask = (1 << kLensTypeBits) - 1;

FisheyeImageModel ReadLens(const hqc::CameraOffset& offset, int index) {
  int32_t type = 0;
  offset.GetLensType(type, index);
  std::array<float, 5> coefficients;
  // The array starts uninitialised, so the curve must have exactly five coefficients.
  std::ranges::copy(hqc::GetLensCurve(type), coefficients.begin());

  FisheyeImageModel lens(type, coefficients, static_cast<float>(hqc::GetLensFov(type)));
  offset.GetLensCircle(lens.centerX, lens.centerY, lens.radius, index);
  // The order here is roll, pitch, yaw, the reverse of the one in ToOffsetString.
  offset.GetLensRotation(lens.roll, lens.pitch, lens.yaw, index);
  offset.GetImageSize(lens.width, lens.height, index);
  return lens;
}

}  // namespace

FisheyeModel::FisheyeModel(std::vector<FisheyeImageModel> lens_list, int32_t blender_angle,
                           int32_t type_code)
    : lenses(std::move(lens_list)),
      lensType(type_code & kLensTypeMask),
      lensVersion(type_code >> kLensTypeBits),
      blenderAngle(blender_angle) {}

// One lens of radius 100 at (200, 200), unrotated, in a 400 by 400 picture, with type 3 and
// version 2, gives "1_100.000_200.000_200.000_0.000_0.000_0.000_400_400_515".
std::string FisheyeModel::ToOffsetString() const {
  std::string text = StringPrintf("%zu_", lenses.size());
  for (const FisheyeImageModel& lens : lenses) {
    StringAppendPrintf(&text, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_", lens.radius, lens.centerX,
                       lens.centerY, lens.yaw, lens.pitch, lens.roll);
  }
  // The text has room for one picture size, so that of the first lens stands for the others;
  // without lenses it is 0 by 0.
  const FisheyeImageModel first = lenses.empty() ? FisheyeImageModel() : lenses.front();
  StringAppendPrintf(&text, "%d_%d_%d", first.width, first.height,
                     lensVersion << kLensTypeBits | lensType);
  return text;
}

std::shared_ptr<FisheyeModel> CreateBasicFisheyeModelFromOffset(const std::string& offset) {
  const int lens_count = static_cast<int>(OffsetUtil::GetLensCount(offset));
  if (lens_count <= 0) return nullptr;
  hqc::CameraOffset parsed;
  parsed.SetOffset(offset);

  auto model = std::make_shared<FisheyeModel>();
  // One lens that cannot be used rejects the whole model, so a caller never gets fewer lenses than
  // the offset counts.
  for (int i = 0; i < lens_count; ++i) {
    model->lenses.push_back(ReadLens(parsed, i));
    // A lens type that the table lacks sees nothing, and would project every direction to NaN.
    if (!(model->lenses.back().maxPolyRadius > 0)) {
      LOG(E) << "fisheye model of an unknown lens type: " << model->lenses.back().lensType;
      return nullptr;
    }
  }
  // front() is valid because the count was found to be positive.
  model->lensType = model->lenses.front().lensType;
  model->lensVersion = OffsetUtil::GetLensVersion(offset);
  return model;
}

std::shared_ptr<FisheyeModel> CreateFisheyeModelFromOffset(const std::string& offset) {
  auto model = CreateBasicFisheyeModelFromOffset(offset);
  // Without a configuration the model is still returned, with a blend angle of 0 and both flags
  // false.
  if (LensConfig config; model && GetLensConfig(config, model->lensType, model->lensVersion)) {
    model->blenderAngle = static_cast<int32_t>(config.blenderAngle);
    model->optimizeBottomBlend = config.optimizeBottomBlend;
    model->horizontalFlipLeft = config.horizontalFlipLeft;
  }
  return model;
}

}  // namespace qelrender
