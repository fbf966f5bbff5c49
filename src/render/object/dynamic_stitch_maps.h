// The six maps through which the dynamic-stitch objects blend two fisheye lenses on the GPU: where
// each lens sees every panorama point (uv lookup), the seam weight (alpha lookup), per-lens colour
// scales (fusion), the colour gain over the frame and each lens's validity over its own picture.
//
// A frame brings them as side data, or the stitcher and the fusion work them out and attach them
// to the frame, so that every object drawing the same frame reuses them. Nothing is uploaded
// until every map the frame needs is there and has the size and texel format of its texture.
//
// Rendering thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/gfx/gfx.h"
#include "media/playlist/time/sample_time.h"
#include "render/model/frame_texture_data.h"
#include "render/object/fisheye_render_object.h"
#include "render/stitcher/stitch_fusion.h"
#include "render/stitcher/stitch_records.h"

namespace qelrender {

class DynamicStitcher;

class DynamicStitchMaps {
 public:
  struct Settings {
    int32_t lensCount = 0;
    bool fisheyeAlphaEnable = false;
    bool colorAdjustEnable = false;
    bool imageFusionEnable = false;
    // Every map must come with the frame; the stitcher is never asked.
    bool useExternalMap = false;
    int32_t mapWidth = 0;
    int32_t mapHeight = 0;
    // Of one lens; the fisheye alpha map holds both side by side.
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    float occlusionRate = 0;
  };

  // The pictures that hold the lenses, for the texture coordinates of the uv lookup map: a lens
  // pair side by side in one picture or in one picture each, a single lens over the whole of its
  // picture. Without a lens the map goes up as it stands.
  struct LensPictures {
    struct Size {
      int width = 0;
      int height = 0;
    };
    int32_t lensCount = 0;
    Size lens[2];
  };

  // The maps of one frame, checked, not yet uploaded. Absent entries are not uploaded.
  struct FrameMaps {
    StitchResult stitch;
    std::shared_ptr<ImageCPUData> fisheyeAlpha;
    std::shared_ptr<ImageCPUData> colorAdjust;
    FusionInfo fusion;
    // The stitcher made the uv and alpha lookup maps for this frame.
    bool stitched = false;
    LensPictures pictures;
  };

  // The settings of an object made from `setup` with these switches.
  static Settings For(const FisheyeRenderObject::Setup& setup, int32_t lensCount,
                      bool fisheyeAlphaEnable, bool colorAdjustEnable, bool imageFusionEnable,
                      bool useExternalMap);
  // The image fusion and colour adjustment switches, which only a lens pair has: for two lenses
  // the switch is logged and taken; for any other count it is off, without a word.
  static bool ImageFusionSwitch(int32_t lensCount, bool enable);
  static bool ColorAdjustSwitch(int32_t lensCount, bool enable);

  // Creates the six textures, sized by the settings (a disabled map is a 1 x 1 placeholder), and
  // fills the placeholders. False, with an error line, when a map size that the settings use is
  // not positive or is more than the device holds; false when a texture cannot be made. A new set
  // of textures has none of the once-only maps.
  bool Create(qelengine::Gfx* gfx, const Settings& settings);

  // Takes the frame's maps, or asks the stitcher and the fusion for those it lacks. `own`, when
  // set, replaces the frame's uv and alpha lookup maps. False, with an error line, when a needed
  // map is missing, comes without its partner, or does not fit its texture.
  bool Gather(const std::shared_ptr<FrameTextureData>& frame, const tvq::ClipTime& clipTime,
              DynamicStitcher* stitcher, StitchFusion* fusion, const StitchResult* own,
              const Settings& settings, FrameMaps* out);
  // Uploads what Gather found; the once-only maps count as handled from then on. The uv lookup
  // map puts a lens's first pixel at 0 and its last at 1, while the programs sample a lens
  // texture at coordinate times size: the map goes up in texture coordinates, each lens's
  // position (u (w - 1) + 0.5) / w over its own picture of w x h. The frame's map stays as it is.
  bool Upload(const FrameMaps& maps);
  // Binds the six textures to the object's samplers: the uv lookup, fusion and colour adjust maps
  // in `lookupStage` (the sphere object reads them per vertex, the plane per fragment), the alpha
  // lookup and fisheye alpha maps in the fragment stage.
  void Bind(TextureRenderObject& object, int32_t lookupStage) const;
  // Replaces the uv lookup map alone, in the texture coordinates of the last uploaded frame's
  // pictures. Gather, Upload and this are false, with an error line, before Create.
  bool UploadUVLookup(const ImageCPUData& map);

  qelengine::Id uvLookupTexture;
  qelengine::Id alphaLookupTexture;
  qelengine::Id fisheyeAlphaTexture;
  qelengine::Id colorAdjustTexture;
  qelengine::Id leftFusionTexture;
  qelengine::Id rightFusionTexture;
  bool fisheyeAlphaUploaded = false;
  bool colorAdjustUploaded = false;

 private:
  static bool LensPairSwitch(int32_t lensCount, const char* question, bool enable);
  bool Created(const char* what) const;
  // Whether `map` has the size and texel format of `texture` and bytes for all of it.
  bool Fits(const ImageCPUData* map, const qelengine::Id& texture, const char* what) const;

  qelengine::Gfx* gfx_ = nullptr;
  LensPictures pictures_;
};

}  // namespace qelrender
