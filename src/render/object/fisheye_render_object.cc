/*
 * Keeps the settings a fisheye object was created with, tells whether a frame can be drawn, and
 * works out how wide an angle the lens picture covers. The frame check looks at the textures and
 * at the pipelines built for their colour format. The angle is measured on the first lens of the
 * model alone, and stays in degrees until the last line.
 */
#include "render/object/fisheye_render_object.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "render/object/lens_content_angle.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitch_fusion.h"

namespace qelrender {

FisheyeRenderObject::FisheyeRenderObject(const Setup& setup, const std::string& name)
    : SphericalRenderObject(name), setup_(setup) {
  // The frame's rotation metadata applies only when the model type asks for it.
  ignoreTextureRotation_ = !setup_.useRotationMetaForFisheyeObjects;
}

FisheyeRenderObject::~FisheyeRenderObject() = default;

bool FisheyeRenderObject::HasPipelineFor(const std::shared_ptr<FrameTextureData>& frame) const {
  if (frame == nullptr || frame->GetTextureCount() < 1) return false;
  const std::vector<TextureData>& entries = frame->GetTextureDatas();
  // The texture test has to come first, because the format lookup dereferences the first entry's
  // mediaTexture.
  return std::all_of(entries.begin(), entries.end(),
                     [](const TextureData& entry) { return HasTexture(entry.mediaTexture); }) &&
         pipelineGroup_.contains(frame->GetTextureData(0).mediaTexture->GetColorFormatName());
}

float FisheyeRenderObject::GetContentMaxAngle() {
  if (setup_.fisheyeModel == nullptr || setup_.fisheyeModel->lenses.empty()) {
    LOG(E) << Name() << " has no lens, did you forget call RenderModelType.SetFisheyeModel?";
    return -1.0f;
  }
  const FisheyeImageModel& lens = setup_.fisheyeModel->lenses.front();
  const float radius = lens.radius;
  const float centreY = lens.centerY;
  const float height = static_cast<float>(lens.height);
  double angle = 0;
  const bool cutAtLowerEdge =
      setup_.imageLayout == 1 || (setup_.clipEnable && !setup_.clipSidePositive);
  if (cutAtLowerEdge) {
    float content = centreY;
    if (height > centreY) {
      // With a height of 3000 and a centre at 1600, 1400 pixels of the lens lie below the centre.
      content = height - centreY;
    } else {
      LOG(E) << "Invalid height and radiius. height:" << height << " radius:" << centreY;
    }
    angle = ContentAngleFromLensRadius(radius, content, lens.lensType);
  } else {
    angle = 2 * ContentAngleFromLensRadius(radius, centreY, lens.lensType);
  }
  // The helper's -1 degree leaves here as about -0.017, or -0.035 when doubled, so callers can
  // rely on the sign but not on the value.
  return static_cast<float>(angle * 0.017453292519943295);
}

}  // namespace qelrender
