/*
 * Manages the six lookup textures that stitching one or two fisheye lenses needs. Create makes
 * them, with single-texel neutral textures for features that are off. Gather then collects a
 * frame's maps from a ready result, the frame's side data or the stitcher and fusion objects, and
 * checks them without writing a texture; Upload writes them, and Bind attaches the textures to a
 * render object. Maps produced on the way are attached to the frame, so gathering the same frame
 * again finds them. The fisheye alpha and colour adjust maps are gathered until one upload
 * succeeds, which two flags record and Create resets.
 */
#include "render/object/dynamic_stitch_maps.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "render/model/texture_util.h"
#include "render/stitcher/dynamic_stitcher.h"

namespace qelrender {
namespace {

using qelengine::PixelFormat;

constexpr float kOne = 1.0f;
// Four floats, one whole RGBA32F texel, for the fusion textures when image fusion is off.
constexpr float kNoFusion[4] = {1.0f, 1.0f, 1.0f, 0.0f};

// Formats other than one or four floats a texel map to the invalid format, which then fails the
// comparison in Fits, since the textures here are R32F or RGBA32F.
PixelFormat::Code TexelFormatOf(ColorFormat format) {
  switch (format) {
    case ColorFormat::FLOAT1:
      return PixelFormat::R32F;
    case ColorFormat::FLOAT4:
      return PixelFormat::RGBA32F;
    default:
      return PixelFormat::InvalidPixelFormat;
  }
}

// The size of the picture of entry `index`: its media texture's, else its decoded frame's.
DynamicStitchMaps::LensPictures::Size PictureSize(const FrameTextureData& frame, int index) {
  // Guards a frame without entries: PicturesOf asks for entry 0 without looking at the count
  // first.
  if (index >= frame.GetTextureCount()) return {};
  const TextureData& entry = frame.GetTextureData(index);
  if (entry.mediaTexture != nullptr) {
    return {entry.mediaTexture->GetWidth(), entry.mediaTexture->GetHeight()};
  }
  if (entry.sample != nullptr && entry.sample->GetFrame() != nullptr) {
    return {entry.sample->GetFrame()->width, entry.sample->GetFrame()->height};
  }
  return {};
}

DynamicStitchMaps::LensPictures PicturesOf(const FrameTextureData& frame, int32_t lensCount) {
  // Lens counts other than 1 and 2 return this as it is, with no picture sizes filled in.
  DynamicStitchMaps::LensPictures pictures;
  if (lensCount == 1) {
    pictures.lensCount = 1;
    pictures.lens[0] = PictureSize(frame, 0);
  } else if (lensCount == 2) {
    pictures.lensCount = 2;
    // One picture holds both lenses side by side; two hold one lens each.
    if (frame.GetTextureCount() > 1) {
      pictures.lens[0] = PictureSize(frame, 0);
      pictures.lens[1] = PictureSize(frame, 1);
    } else {
      // A shared picture of 3840 by 1920 gives two lenses of 1920 by 1920.
      const DynamicStitchMaps::LensPictures::Size both = PictureSize(frame, 0);
      pictures.lens[0] = pictures.lens[1] = {both.width / 2, both.height};
    }
  }
  return pictures;
}

// `map` (left u, v, right u, v per entry) with every lens position moved from pixel / (size - 1)
// to the texture coordinate of that pixel's centre. A lens pair lies side by side, the left lens
// over x 0 .. 0.5 and the right over 0.5 .. 1, in one picture or two; a single lens is the left
// one, over x 0 .. 1.
std::vector<float> ToTextureCoordinates(const ImageCPUData& map,
                                        const DynamicStitchMaps::LensPictures& pictures) {
  // The width is widened before the multiplication, so the product is formed in size_t. The map
  // must hold four floats per entry, which the callers rely on Fits to have established.
  const size_t entries = static_cast<size_t>(map.GetWidth()) * map.GetHeight();
  const auto* in = reinterpret_cast<const float*>(map.Data());
  // Works on a copy. The map may stay attached to its frame as side data and be uploaded again,
  // and converting it in place would then shift the positions a second time.
  std::vector<float> out(in, in + entries * 4);
  const float span = pictures.lensCount == 2 ? 0.5f : 1.0f;
  // With one lens the right u, v of each entry pass through unchanged.
  for (int lens = 0; lens < pictures.lensCount && lens < 2; ++lens) {
    const int w = pictures.lens[lens].width, h = pictures.lens[lens].height;
    // A lens whose size is unknown or below two pixels keeps its positions as they came.
    if (w < 2 || h < 2) continue;
    const float origin = span * static_cast<float>(lens);
    // Pixel x is u * (w - 1) and its centre lies at (x + 0.5) / w, which gives the scale (w - 1) /
    // w and the offset 0.5 / w. With w = 4 these are 0.75 and 0.125, so u = 0 becomes 0.125 and u
    // = 1 becomes 0.875. For the right lens of a pair, an input of 1.0 is first taken to u = 1 and
    // ends at 0.875 * 0.5 + 0.5 = 0.9375.
    const float su = static_cast<float>(w - 1) / static_cast<float>(w);
    const float ou = 0.5f / static_cast<float>(w);
    const float sv = static_cast<float>(h - 1) / static_cast<float>(h);
    const float ov = 0.5f / static_cast<float>(h);
    for (size_t i = 0; i < entries; ++i) {
      // The left lens has floats 0 and 1 of an entry, the right lens floats 2 and 3.
      float* p = &out[i * 4 + 2 * lens];
      const float u = (p[0] - origin) / span;
      p[0] = (u * su + ou) * span + origin;
      // The lenses lie side by side, so each covers the full height and v needs neither span nor
      // origin.
      p[1] = p[1] * sv + ov;
    }
  }
  return out;
}

}  // namespace

DynamicStitchMaps::Settings DynamicStitchMaps::For(const FisheyeRenderObject::Setup& setup,
                                                   int32_t lensCount, bool fisheyeAlphaEnable,
                                                   bool colorAdjustEnable, bool imageFusionEnable,
                                                   bool useExternalMap) {
  Settings settings;
  settings.lensCount = lensCount;
  settings.fisheyeAlphaEnable = fisheyeAlphaEnable;
  settings.colorAdjustEnable = colorAdjustEnable;
  settings.imageFusionEnable = imageFusionEnable;
  settings.useExternalMap = useExternalMap;
  settings.mapWidth = setup.mapWidth;
  settings.mapHeight = setup.mapHeight;
  settings.outputWidth = setup.outputWidth;
  settings.outputHeight = setup.outputHeight;
  settings.occlusionRate = setup.occlusionRate;
  return settings;
}

// Image fusion and colour adjustment work on a pair of lenses. With another lens count the answer
// is false whatever `enable` says, and nothing is logged.
bool DynamicStitchMaps::LensPairSwitch(int32_t lensCount, const char* question, bool enable) {
  if (lensCount != 2) return false;
  LOG(I) << question << (enable ? "YES" : "NO");
  return enable;
}

bool DynamicStitchMaps::ImageFusionSwitch(int32_t lensCount, bool enable) {
  return LensPairSwitch(lensCount, "enable image fusion ?  ", enable);
}

bool DynamicStitchMaps::ColorAdjustSwitch(int32_t lensCount, bool enable) {
  return LensPairSwitch(lensCount, "enable color adjust ?  ", enable);
}

bool DynamicStitchMaps::Create(qelengine::Gfx* gfx, const Settings& settings) {
  // The output size sets the size of the fisheye alpha map alone, so it may be zero or negative
  // while that map is off.
  if (settings.mapWidth <= 0 || settings.mapHeight <= 0 ||
      (settings.fisheyeAlphaEnable && (settings.outputWidth <= 0 || settings.outputHeight <= 0))) {
    LOG(E) << "stitch map sizes must be positive: " << settings.mapWidth << " x "
           << settings.mapHeight << ", output " << settings.outputWidth << " x "
           << settings.outputHeight;
    return false;
  }
  // The fisheye alpha map holds both lenses side by side.
  const int64_t alphaWidth = int64_t{2} * settings.outputWidth;
  // Used as the longest side a texture may have. alphaWidth has 64 bits because doubling an output
  // width above 1073741823 would overflow an int; once it passes the test below, it fits the int
  // that `make` takes.
  const int32_t most = gfx->QueryCapability(0);
  if (std::max(settings.mapWidth, settings.mapHeight) > most ||
      (settings.fisheyeAlphaEnable &&
       std::max<int64_t>(alphaWidth, settings.outputHeight) > most)) {
    LOG(E) << "stitch maps of " << settings.mapWidth << " x " << settings.mapHeight
           << " and fisheye alpha of " << alphaWidth << " x " << settings.outputHeight
           << " exceed the device's " << most;
    return false;
  }
  // Set after the size checks, so sizes that are turned down leave the object as it was.
  gfx_ = gfx;
  // The new textures have no content yet, so the next Gather has to bring the fisheye alpha and
  // colour adjust maps again.
  fisheyeAlphaUploaded = colorAdjustUploaded = false;
  ImageResource images(gfx);
  // Makes a texture of the full size, or of one texel when its feature is off. Bind can thus
  // attach a valid texture under each name without knowing the settings.
  const auto make = [&](bool full, int width, int height, PixelFormat::Code format) {
    return full ? images.CreateImageResource(width, height, format,
                                             qelengine::TextureFilterMode::Nearest,
                                             qelengine::TextureFilterMode::Nearest)
                : images.CreateImageResource(1, 1, format, qelengine::TextureFilterMode::Nearest,
                                             qelengine::TextureFilterMode::Nearest);
  };
  const int w = settings.mapWidth, h = settings.mapHeight;
  uvLookupTexture = make(true, w, h, PixelFormat::RGBA32F);
  // A single lens has nothing to be blended with, so one constant weight does for it.
  alphaLookupTexture = make(settings.lensCount != 1, w, h, PixelFormat::R32F);
  fisheyeAlphaTexture = make(settings.fisheyeAlphaEnable, static_cast<int>(alphaWidth),
                             settings.outputHeight, PixelFormat::R32F);
  colorAdjustTexture = make(settings.colorAdjustEnable, w, h, PixelFormat::R32F);
  leftFusionTexture = make(settings.imageFusionEnable, w, h, PixelFormat::RGBA32F);
  rightFusionTexture = make(settings.imageFusionEnable, w, h, PixelFormat::RGBA32F);
  for (const qelengine::Id* id : {&uvLookupTexture, &alphaLookupTexture, &fisheyeAlphaTexture,
                                  &colorAdjustTexture, &leftFusionTexture, &rightFusionTexture}) {
    if (!id->IsValid()) {
      LOG(E) << "failed to create a stitch map texture of " << w << " x " << h;
      return false;
    }
  }
  // The &= on a bool does not short-circuit: the remaining single-texel textures are still filled
  // after one update fails, and the failure is kept in the result.
  bool filled = true;
  // From here on the single-texel textures get their constant; the full-size ones wait for Upload.
  if (settings.lensCount == 1) {
    filled &= images.UpdateImageResource(alphaLookupTexture, &kOne, sizeof(kOne));
  }
  if (!settings.fisheyeAlphaEnable) {
    filled &= images.UpdateImageResource(fisheyeAlphaTexture, &kOne, sizeof(kOne));
  }
  if (!settings.colorAdjustEnable) {
    filled &= images.UpdateImageResource(colorAdjustTexture, &kOne, sizeof(kOne));
  }
  if (!settings.imageFusionEnable) {
    filled &= images.UpdateImageResource(leftFusionTexture, kNoFusion, sizeof(kNoFusion));
    filled &= images.UpdateImageResource(rightFusionTexture, kNoFusion, sizeof(kNoFusion));
  }
  return filled;
}

bool DynamicStitchMaps::Created(const char* what) const {
  if (gfx_ != nullptr) return true;
  LOG(E) << what << " before the stitch maps were created";
  return false;
}

// Tells whether `map` matches the texture in width, height and format and holds enough bytes for
// all its rows. `map` itself must not be null, while its data may be, which counts as not fitting.
bool DynamicStitchMaps::Fits(const ImageCPUData* map, const qelengine::Id& texture,
                             const char* what) const {
  // Has to come first, as the query below goes through gfx_, which is null until Create has
  // accepted its sizes.
  if (!Created(what)) return false;
  const qelengine::TextureSetup setup = gfx_->QueryTextureSetup(texture);
  // Widened before multiplying, so that large textures do not overflow 32 bits.
  const int64_t needed =
      static_cast<int64_t>(setup.Height) * PixelFormat::RowPitch(setup.ColorFormat, setup.Width);
  if (map->GetWidth() != static_cast<uint32_t>(setup.Width) ||
      map->GetHeight() != static_cast<uint32_t>(setup.Height) ||
      TexelFormatOf(map->GetFormat()) != setup.ColorFormat || map->Data() == nullptr ||
      map->Size() < needed) {
    LOG(E) << what << " of " << map->GetWidth() << " x " << map->GetHeight() << ", format "
           << static_cast<int>(map->GetFormat()) << " and " << map->Size()
           << " bytes does not fit its texture of " << setup.Width << " x " << setup.Height;
    return false;
  }
  return true;
}

bool DynamicStitchMaps::Gather(const std::shared_ptr<FrameTextureData>& frame,
                               const tvq::ClipTime& clipTime, DynamicStitcher* stitcher,
                               StitchFusion* fusion, const StitchResult* own,
                               const Settings& settings, FrameMaps* out) {
  *out = FrameMaps();
  if (!Created("stitch maps gathered")) return false;
  StitchResult& stitchInfo = out->stitch;
  // A result passed in takes the place of both the frame's side data and the stitcher. It must
  // bring both maps, even for a single lens.
  if (own != nullptr) {
    stitchInfo = *own;
    if (stitchInfo.alphaLookupMap == nullptr || stitchInfo.uvLookupMap == nullptr) {
      LOG(E) << "Check failed (stitchInfo.alphaMap != nullptr && stitchInfo.uvMap != nullptr)";
      return false;
    }
  } else {
    // Maps left on the frame, by an earlier Gather for example, are taken up here and spare the
    // stitcher a run.
    stitchInfo.uvLookupMap = frame->GetSideData(kUVLookupMap);
    stitchInfo.alphaLookupMap = frame->GetSideData(kAlphaLookupMap);
    stitchInfo.calmtrackQuat = frame->GetStabQuatFromCalmtrack();
  }
  if (stitchInfo.uvLookupMap == nullptr) {
    // An alpha map without the uv map it belongs to is refused rather than paired with a newly
    // stitched one.
    if (stitchInfo.alphaLookupMap != nullptr) {
      LOG(E) << "Check failed (stitchInfo.alphaMap == nullptr)";
      return false;
    }
    if (settings.useExternalMap) {
      LOG(E) << "use external map perform dynamic stitch, but uv map is empty";
      return false;
    }
    if (stitcher == nullptr) {
      LOG(E) << "no stitcher set";
      return false;
    }
    if (!stitcher->Process(frame, clipTime, &stitchInfo)) return false;
    // Tells the caller that the maps came from the stitcher in this call and not from the frame or
    // a ready result.
    out->stitched = true;
    if (stitchInfo.uvLookupMap != nullptr) frame->AttachSideData(stitchInfo.uvLookupMap);
    if (stitchInfo.alphaLookupMap != nullptr) frame->AttachSideData(stitchInfo.alphaLookupMap);
    if (stitchInfo.calmtrackQuat) frame->SetStabQuatFromCalmtrack(stitchInfo.calmtrackQuat);
  }
  // Checks the result of all three sources alike; with a single lens the alpha map may be missing,
  // because its texture is a constant.
  if (stitchInfo.uvLookupMap == nullptr ||
      (settings.lensCount != 1 && stitchInfo.alphaLookupMap == nullptr)) {
    LOG(E) << "the uv lookup map came without its alpha lookup map";
    return false;
  }
  // The maps are held against their textures now, while nothing has been written: Upload does not
  // repeat these checks.
  if (!Fits(stitchInfo.uvLookupMap.get(), uvLookupTexture, "uv lookup map")) return false;
  if (settings.lensCount != 1 &&
      !Fits(stitchInfo.alphaLookupMap.get(), alphaLookupTexture, "alpha lookup map")) {
    return false;
  }
  out->pictures = PicturesOf(*frame, settings.lensCount);

  const std::shared_ptr<ImageCPUData> fisheyeAlpha = frame->GetSideData(kFisheyeAlphaMap);
  const std::shared_ptr<ImageCPUData> colorAdjust = frame->GetSideData(kColorAdjustMap);
  // Needed until an upload succeeds. After that the map is no longer gathered, and
  // out->fisheyeAlpha stays null, which Upload takes as nothing to do.
  const bool needFisheyeAlpha = settings.fisheyeAlphaEnable && !fisheyeAlphaUploaded;
  const bool needColorAdjust = settings.colorAdjustEnable && !colorAdjustUploaded;
  if ((needFisheyeAlpha && fisheyeAlpha == nullptr) ||
      (needColorAdjust && colorAdjust == nullptr)) {
    if (stitcher == nullptr && !settings.useExternalMap) {
      LOG(E) << "no stitcher set, but require it";
      return false;
    }
    // If the uv map was ready, Process has not run in this call and the stitcher may still be
    // uninitialised, yet it is about to be asked for the missing maps.
    if (stitcher != nullptr && !settings.useExternalMap && !stitcher->IsInited()) {
      LOG(I) << "force init stitcher because we have no fisheye alpha map or color adjust map, "
             << "though we doesn't use it for stitching";
      stitcher->InitFromFrame(frame);
    }
  }
  if (needFisheyeAlpha) {
    out->fisheyeAlpha = fisheyeAlpha;
    if (out->fisheyeAlpha == nullptr) {
      if (settings.useExternalMap) {
        LOG(E) << "use external map perform dynamic stitch, but fisheye alpha map is empty";
        return false;
      }
      // The stitcher cannot be null here: a needed map that the frame lacks, without external
      // maps, has already returned above when no stitcher was set. The width passed is that of one
      // lens, while the texture is twice as wide; for an output of 1024 by 1024, Fits expects a
      // map of 2048 by 1024.
      out->fisheyeAlpha = stitcher->GetFisheyeAlphaMap(static_cast<uint32_t>(settings.outputWidth),
                                                       static_cast<uint32_t>(settings.outputHeight),
                                                       settings.occlusionRate);
      if (out->fisheyeAlpha == nullptr) {
        LOG(E) << "fisheyeAlphaMapData is invalid.";
        return false;
      }
      frame->AttachSideData(out->fisheyeAlpha);
    }
    if (!Fits(out->fisheyeAlpha.get(), fisheyeAlphaTexture, "fisheye alpha map")) return false;
  }
  if (needColorAdjust) {
    out->colorAdjust = colorAdjust;
    if (out->colorAdjust == nullptr) {
      if (settings.useExternalMap) {
        LOG(E) << "use external map perform dynamic stitch, but fisheye color adjust map is empty";
        return false;
      }
      // Sized like the uv map and not like the output. The stitcher is not null, for the same
      // reason as with the fisheye alpha map.
      out->colorAdjust = stitcher->GetColorAdjustMap(static_cast<uint32_t>(settings.mapWidth),
                                                     static_cast<uint32_t>(settings.mapHeight));
      if (out->colorAdjust == nullptr) {
        LOG(E) << "colorAdjustData is invaild";
        return false;
      }
      frame->AttachSideData(out->colorAdjust);
    }
    if (!Fits(out->colorAdjust.get(), colorAdjustTexture, "colour adjust map")) return false;
  }

  if (settings.imageFusionEnable && settings.lensCount > 1) {
    FusionInfo& fusionInfo = out->fusion;
    fusionInfo.leftFusionMapData = frame->GetSideData(kLeftFusionMap);
    fusionInfo.rightFusionMapData = frame->GetSideData(kRightFusionMap);
    // A missing left map means fusion has to run, and a right map alone is refused. A left map
    // alone skips this block and is caught by the check after it.
    if (fusionInfo.leftFusionMapData == nullptr) {
      if (fusionInfo.rightFusionMapData != nullptr) {
        LOG(E) << "Check failed (fusionInfo.rightFusionMapData == nullptr)";
        return false;
      }
      if (settings.useExternalMap) {
        LOG(E) << "use external map perform dynamic stitch, but fisheye fusion map is empty";
        return false;
      }
      if (fusion == nullptr) {
        LOG(E) << "no image fusion set, but require it";
        return false;
      }
      cv::Mat left, right;
      // Splits the uv map as gathered, with positions still in pixel / (size - 1); the move to
      // texel centres happens in Upload, on a copy. The flag says whether the lenses come in
      // separate pictures.
      SplitUVMap(*stitchInfo.uvLookupMap, frame->GetTextureCount() > 1, left, right);
      if (!fusion->Process(frame, left, right, fusionInfo)) return false;
      if (fusionInfo.leftFusionMapData != nullptr) {
        frame->AttachSideData(fusionInfo.leftFusionMapData);
      }
      if (fusionInfo.rightFusionMapData != nullptr) {
        frame->AttachSideData(fusionInfo.rightFusionMapData);
      }
    }
    // Also catches a fusion run that reports success but leaves one of the maps out.
    if (fusionInfo.leftFusionMapData == nullptr || fusionInfo.rightFusionMapData == nullptr) {
      LOG(E) << "the left fusion map came without the right one";
      return false;
    }
    if (!Fits(fusionInfo.leftFusionMapData.get(), leftFusionTexture, "left fusion map") ||
        !Fits(fusionInfo.rightFusionMapData.get(), rightFusionTexture, "right fusion map")) {
      return false;
    }
  }
  return true;
}

// Replaces the uv map alone, between full uploads. The map comes straight from the caller, so it
// is checked here, and the lens sizes are those of the last Upload that brought a uv map; a frame
// with other picture sizes has to go through Upload.
bool DynamicStitchMaps::UploadUVLookup(const ImageCPUData& map) {
  if (!Fits(&map, uvLookupTexture, "uv lookup map")) return false;
  const std::vector<float> uv = ToTextureCoordinates(map, pictures_);
  return ImageResource(gfx_).UpdateImageResource(uvLookupTexture, uv.data(),
                                                 static_cast<int32_t>(uv.size() * sizeof(float)));
}

// Expects maps that Gather has accepted. A failure stops at that texture, and those written before
// it keep their new content.
bool DynamicStitchMaps::Upload(const FrameMaps& maps) {
  if (!Created("stitch maps uploaded")) return false;
  ImageResource images(gfx_);
  // A map that is null counts as done, so its texture keeps what it holds.
  const auto upload = [&](const std::shared_ptr<ImageCPUData>& map, const qelengine::Id& texture) {
    return map == nullptr || images.UpdateImageResource(texture, map->Data(), map->Size());
  };
  if (maps.stitch.uvLookupMap != nullptr) {
    // Remembered for later calls of UploadUVLookup, which are given a map but no frame to take the
    // lens sizes from.
    pictures_ = maps.pictures;
    const std::vector<float> uv = ToTextureCoordinates(*maps.stitch.uvLookupMap, pictures_);
    if (!images.UpdateImageResource(uvLookupTexture, uv.data(),
                                    static_cast<int32_t>(uv.size() * sizeof(float)))) {
      return false;
    }
  }
  // A single lens keeps its constant weight of 1.
  const qelengine::TextureSetup alpha = gfx_->QueryTextureSetup(alphaLookupTexture);
  // The settings are not kept, so the texture's own size tells a full alpha map from the single
  // texel. An alpha map that came along with a single lens is passed over here, since Gather does
  // not check it against the texture.
  if (alpha.Width > 1 || alpha.Height > 1) {
    if (!upload(maps.stitch.alphaLookupMap, alphaLookupTexture)) return false;
  }
  if (maps.fisheyeAlpha != nullptr) {
    if (!upload(maps.fisheyeAlpha, fisheyeAlphaTexture)) return false;
    // Set only after the write has succeeded, so that after a failure the next Gather brings the
    // map again.
    fisheyeAlphaUploaded = true;
  }
  if (maps.colorAdjust != nullptr) {
    if (!upload(maps.colorAdjust, colorAdjustTexture)) return false;
    colorAdjustUploaded = true;
  }
  // Without fusion both maps are null and the single neutral texels written by Create stay in
  // place.
  return upload(maps.fusion.leftFusionMapData, leftFusionTexture) &&
         upload(maps.fusion.rightFusionMapData, rightFusionTexture);
}

// The uv, fusion and colour adjust maps go to the stage the caller names, the two alpha maps
// always to the fragment stage. The sampler called "leftUVLookupMap" carries the positions of both
// lenses, the left one in its first two channels and the right one in the last two.
void DynamicStitchMaps::Bind(TextureRenderObject& object, int32_t lookupStage) const {
  using qelengine::ShaderStage;
  object.BindTexture(lookupStage, "leftUVLookupMap", uvLookupTexture);
  object.BindTexture(ShaderStage::FS, "leftAlphaLookupMap", alphaLookupTexture);
  object.BindTexture(lookupStage, "leftFusionMap", leftFusionTexture);
  object.BindTexture(lookupStage, "rightFusionMap", rightFusionTexture);
  object.BindTexture(ShaderStage::FS, "fisheyeAlphaMap", fisheyeAlphaTexture);
  object.BindTexture(lookupStage, "colorAdjustMap", colorAdjustTexture);
}

}  // namespace qelrender
