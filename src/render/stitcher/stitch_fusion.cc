/*
 * Turns one decoded dual-fisheye frame and its two fisheye-to-sphere maps into a pair of FLOAT4
 * colour-ratio images. Process refuses unusable input, answers a repeated frame from its cache,
 * picks a back-end from the first sample's formats, builds or reuses the fusion object, hands it
 * the rescaled maps and reads the ratios back from CUDA or cv::Mat planes. The order matters,
 * because the helpers that run after SureInit rely on the compute type and pixel format it stored.
 * The fusion object, the input properties it was built for and the last result persist between
 * calls.
 */
#include "render/stitcher/stitch_fusion.h"

#include <chrono>
#include <cmath>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "base/log.h"
#include "media/ffmpeg/frame_util.h"
#include "media/toolbox/hwaccel/frame_transfer.h"
#include "render/model/frame_texture_data.h"
#include "render/stitcher/cuda_util.h"
#include "render/stitcher/cv_util.h"
#include "render/stitcher/stitch_fusion_impl.h"
#include "vision/fusion/fisheye_fusion.h"

namespace qelrender {
namespace {

using hqc::DeviceType;
using hqc::PixelFormat;

// Bits of hwAccelFlags_, tested with a mask: 9 allows both paths, and with neither bit set
// ChooseFusionConfig settles on the CPU for any frame.
constexpr int kFlagCuda = 1;
constexpr int kFlagHardwareBuffer = 8;

bool IsHardwareBufferFormat(int format) {
  return format == kPixFmtImageReaderHardwareBuffer || format == kPixFmtHardwareBuffer;
}

// Fractional milliseconds from the steady clock, so a change of the system time cannot skew a
// trace.
double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Packs a CV_32FC3 ratio map into a FLOAT4 image of the same size. A pixel takes 16 bytes, so a
// 2000x1000 map needs 32,000,000. The block is filled while still writable, before the image takes
// it over.
std::shared_ptr<ImageCPUData> FusionImage(const cv::Mat& result, int32_t usage) {
  chisel::WritableBufferRef buffer(result.rows * result.cols * 4 *
                                   static_cast<int32_t>(sizeof(float)));
  FloatMapFromFusionMap(result, reinterpret_cast<float*>(buffer.MutableData()));
  auto image = std::make_shared<ImageCPUData>(result.cols, result.rows, ColorFormat::FLOAT4, usage);
  *image = std::move(buffer);
  return image;
}

}  // namespace

// Must run after SureInit: pictureSize goes by computeType_, and the CHECK in GetBestFrame does
// not accept its initial kUnknown. The results get matrices of their own, because Process later
// caches the stitcher's maps as it received them.
void StitchFusionImpl::ToFusionReading(
    const std::vector<std::shared_ptr<tvq::MediaSample>>& samples, const cv::Mat& leftMap,
    const cv::Mat& rightMap, cv::Mat& fusionLeft, cv::Mat& fusionRight) const {
  // The stitcher's maps put a lens's last pixel at 1; the fusion samples a lens picture at
  // coordinate times size. One picture holds both lenses side by side, the right lens from
  // x = 0.5; two pictures hold one lens each.
  const auto pictureSize = [&](size_t i) {
    const tvq::FramePtr frame = GetBestFrame(*samples[i], computeType_);
    return frame != nullptr ? cv::Size(frame->width, frame->height) : cv::Size();
  };
  if (samples.size() >= 2) {
    // Each picture supplies its own scale, so the two lenses need not have the same resolution.
    const cv::Size left = pictureSize(0), right = pictureSize(1);
    fusionLeft = RescaleUVMap(leftMap, LastPixelToSizeScale(left.width, left.height), 0.0f);
    fusionRight = RescaleUVMap(rightMap, LastPixelToSizeScale(right.width, right.height), 0.0f);
    return;
  }
  const cv::Size both = pictureSize(0);
  // Each lens owns half the width: a 3840x1920 picture is scaled as two lenses of 1920x1920, with
  // one scale for both maps.
  const cv::Vec2f scale = LastPixelToSizeScale(both.width / 2, both.height);
  fusionLeft = RescaleUVMap(leftMap, scale, 0.0f);
  fusionRight = RescaleUVMap(rightMap, scale, 0.5f);
}

FusionProbes DefaultFusionProbes() {
  return {CheckCudaAvailable,
          [](DeviceType type) { return hqc::FisheyeImageFusion::IsComputeTypeSupported(type); }};
}

StitchFusion::StitchFusion(int hwAccelFlags)
    : impl_(std::make_unique<StitchFusionImpl>(hwAccelFlags)) {
  LOG(I) << "stitch fusion created: " << static_cast<const void*>(this);
}

StitchFusion::~StitchFusion() {
  // Released by hand so that the line below is logged after the implementation's destructor has
  // run.
  impl_.reset();
  LOG(I) << "stitch fusion destructed: " << static_cast<const void*>(this);
}

bool StitchFusion::Process(const std::shared_ptr<FrameTextureData>& frameTexture,
                           const cv::Mat& leftMap, const cv::Mat& rightMap, FusionInfo& out) {
  return impl_->Process(frameTexture, leftMap, rightMap, out);
}

void StitchFusion::SetDebugLevel(int level, const std::string& text) {
  impl_->SetDebugLevel(level, text);
}

StitchFusionImpl::StitchFusionImpl(int hwAccelFlags)
    : hwAccelFlags_(hwAccelFlags), probes_(DefaultFusionProbes()) {}

StitchFusionImpl::~StitchFusionImpl() = default;

void StitchFusionImpl::SetDebugLevel(int level, const std::string& text) {
  debugLevel_ = level;
  debugText_ = text;
  if (level > 9) perfTrace_ = true;
}

// `out` is assigned only on a cache hit, for neutral maps, or after the last step that can fail.
// The cache is updated only after a full computation, so neutral maps never enter it, and
// lastMeta_, cached_ and the two stored maps describe one and the same result.
bool StitchFusionImpl::Process(const std::shared_ptr<FrameTextureData>& frameTexture,
                               const cv::Mat& leftMap, const cv::Mat& rightMap, FusionInfo& out) {
  if (leftMap.empty() || rightMap.empty()) {
    LOG(E) << "image fusion fail, because left/right fisheye to sphere map is empty";
    return false;
  }
  // The host's frames may carry textures only; fusion reads the decoded pictures of one or two
  // lenses.
  if (frameTexture == nullptr) {
    LOG(E) << "image fusion fail, because there is no frame";
    return false;
  }
  std::vector<std::shared_ptr<tvq::MediaSample>> mediaSamples;
  for (const TextureData& entry : frameTexture->GetTextureDatas()) {
    mediaSamples.push_back(entry.sample);
  }
  if (mediaSamples.empty() || mediaSamples.size() > 2) {
    LOG(E) << "image fusion fail, because the frame has " << mediaSamples.size()
           << " entries, not 1 or 2";
    return false;
  }
  // Later steps, CheckSamplesFormatSame and GetMatFromMediaSamples among them, dereference
  // GetFrame() without a test and depend on this loop.
  for (const auto& sample : mediaSamples) {
    if (sample == nullptr || sample->GetFrame() == nullptr) {
      LOG(E) << "image fusion fail, because an entry has no decoded picture";
      return false;
    }
  }

  // The first entry's metadata identifies the whole frame, also when there are two samples.
  const tvq::MediaSampleMeta& meta = *mediaSamples[0]->GetMeta();
  // Until a first success cached_ holds no image, so a match with the default lastMeta_ cannot
  // hand back an empty result.
  if (IsSameFrame(meta, lastMeta_) && cached_.leftFusionMapData != nullptr) {
    // A hit shares the earlier images instead of copying them. IsSameMap has a tolerance, so maps
    // recomputed with tiny rounding differences still hit.
    if (IsSameMap(leftMap, lastLeftMap_) && IsSameMap(rightMap, lastRightMap_)) {
      out = cached_;
      return true;
    }
    LOG(I) << "work around image fusion bug, reset fusion.";
    // With fusion_ null, SureInit builds a new object even though format and size are the same as
    // before.
    fusion_.reset();
    initialised_ = false;
  }

  const int width = leftMap.cols;
  const int height = leftMap.rows;
  // Checked before a back-end is chosen, since one configuration, taken from the first sample, has
  // to serve both pictures. A mismatch still counts as success: neutral maps let stitching go on
  // without colour correction.
  if (!CheckSamplesFormatSame(mediaSamples)) {
    LOG(W) << "5.7k input 2 frame format not equal, image fusion disable";
    MakeNeutralFusionMaps(out, width, height);
    return true;
  }

  if (perfTrace_) LOG(I) << "[stitch fusion] performance trace ==>";
  const auto start = std::chrono::steady_clock::now();
  const FusionConfig config = ChooseFusionConfig(*mediaSamples[0]);
  // Goes by config, not by computeType_, which SureInit has yet to bring up to date.
  const tvq::FramePtr bestFrame = GetBestFrame(*mediaSamples[0], config.computeType);

  CUcontext frameContext = CudaUtil::GetFrameCudaContext(bestFrame.get());
  if (frameContext != nullptr) {
    if (cudaContext_ != nullptr && cudaContext_ != frameContext) {
      LOG(W) << "frame cuda context changed, from " << static_cast<const void*>(cudaContext_)
             << " to:" << static_cast<const void*>(frameContext);
    }
    // Kept only for the comparison with a later frame; the scope below works with this frame's own
    // context. A frame without a context leaves the stored one alone.
    cudaContext_ = frameContext;
  }
  // Popped on return only when the push went through.
  const CudaContextScope contextScope(frameContext);

  // Follows the context scope so that set-up and the calls after it run with the frame's CUDA
  // context current, where there is one.
  SureInit(width, height, bestFrame, config);
  if (!initialised_) return false;
  if (perfTrace_) LOG(I) << "[stitch fusion] until Init: " << MsSince(start);
  cv::Mat fusionLeft, fusionRight;
  ToFusionReading(mediaSamples, leftMap, rightMap, fusionLeft, fusionRight);
  // Set for each computed frame, because the maps and the picture sizes behind their scale can
  // change while the fusion object is kept.
  const hqc::Status mapped = fusion_->SetFish2SphereMap(fusionLeft, fusionRight);
  if (!mapped.ok()) {
    // A refused map would leave the band maps of an earlier frame, or none.
    LOG(E) << "Stitch Fusion set map fail, error:" << mapped;
    return false;
  }
  if (perfTrace_) LOG(I) << "[stitch fusion] until SetFish2SphereMap: " << MsSince(start);
  cv::Mat leftResult, rightResult;
  if (!GetFusionMapFromFrame(mediaSamples, leftResult, rightResult)) return false;
  if (perfTrace_) LOG(I) << "[stitch fusion] until GetFusionMap: " << MsSince(start);

  out.leftFusionMapData = FusionImage(leftResult, kLeftFusionMap);
  out.rightFusionMapData = FusionImage(rightResult, kRightFusionMap);
  if (perfTrace_) {
    LOG(I) << "[stitch fusion]    performance trace ==<< total:" << MsSince(start);
  }
  lastMeta_ = meta;
  cached_ = out;
  // A plain cv::Mat assignment would share pixels with the caller: a map rewritten in place would
  // then compare equal to itself and bring back a stale result.
  lastLeftMap_ = leftMap.clone();
  lastRightMap_ = rightMap.clone();
  return true;
}

// Tries Vulkan, then CUDA, both judged by the stage frame when there is one, and falls back to the
// CPU, judged by the plain frame. GetBestFrame makes the same split, so the chosen format
// describes the picture that is read later.
FusionConfig StitchFusionImpl::ChooseFusionConfig(const tvq::MediaSample& sample) const {
  const tvq::FramePtr frame = sample.GetFrame();
  const tvq::FramePtr stageOrFrame = sample.GetStageFrameOrFrame();
  FusionConfig config;
  const int stageFormat = stageOrFrame != nullptr ? stageOrFrame->format : AV_PIX_FMT_NONE;
  const bool stageLimited =
      stageOrFrame != nullptr && stageOrFrame->color_range != AVCOL_RANGE_JPEG;
  // The probe stands last, so it is asked only when the frame's format and the caller's flag
  // already agree.
  if (IsHardwareBufferFormat(stageFormat) && (hwAccelFlags_ & kFlagHardwareBuffer) != 0 &&
      probes_.computeTypeSupported(DeviceType::kVulkan)) {
    return {stageLimited, PixelFormat::kYuv420, DeviceType::kVulkan};
  }
  if (stageFormat == AV_PIX_FMT_CUDA && (hwAccelFlags_ & kFlagCuda) != 0 &&
      probes_.cudaAvailable() && probes_.computeTypeSupported(DeviceType::kCuda)) {
    return {stageLimited, PixelFormat::kNv12, DeviceType::kCuda};
  }
  config.computeType = DeviceType::kCpu;
  const int format = frame != nullptr ? frame->format : AV_PIX_FMT_NONE;
  // Only AVCOL_RANGE_JPEG counts as full range; a frame with an unspecified range is taken as
  // limited.
  const bool limited = frame != nullptr && frame->color_range != AVCOL_RANGE_JPEG;
  switch (format) {
    case AV_PIX_FMT_YUV420P:
      config.pixelFormat = PixelFormat::kYuv420;
      config.limitedRange = limited;
      break;
    // The RGB cases leave limitedRange false, whatever the frame's color_range says.
    case AV_PIX_FMT_RGB24:
      config.pixelFormat = PixelFormat::kRgb24;
      break;
    // The J format is full range by definition, so color_range is not consulted.
    case AV_PIX_FMT_YUVJ420P:
      config.pixelFormat = PixelFormat::kYuv420;
      break;
    case AV_PIX_FMT_NV12:
    // On the CPU path a CUDA frame is described as NV12, the layout in which
    // GetMatFromMediaSamples reads its host copy.
    case AV_PIX_FMT_CUDA:
    case AV_PIX_FMT_VIDEOTOOLBOX:
      config.pixelFormat = PixelFormat::kNv12;
      config.limitedRange = limited;
      break;
    case AV_PIX_FMT_RGBA:
      config.pixelFormat = PixelFormat::kRgba32;
      break;
    default:
      // Not refused here: GetMatFromMediaSamples finds no plane layout for kUnknown, and Process
      // then returns false.
      config.pixelFormat = PixelFormat::kUnknown;
      break;
  }
  return config;
}

tvq::FramePtr GetBestFrame(const tvq::MediaSample& sample, DeviceType computeType) {
  CHECK(computeType == DeviceType::kVulkan || computeType == DeviceType::kCuda ||
        computeType == DeviceType::kCpu)
      << "computeType == hqc::eComputeType::VULKAN || computeType == hqc::eComputeType::CUDA || "
         "computeType == hqc::eComputeType::CPU";
  return computeType == DeviceType::kCpu ? sample.GetFrame() : sample.GetStageFrameOrFrame();
}

// Keeps the current fusion object while format, colour range, colour space and map size stay the
// same, and otherwise builds a new one. Success shows in initialised_, not in a return value, so
// Process tests that flag right after the call.
void StitchFusionImpl::SureInit(int width, int height, const tvq::FramePtr& bestFrame,
                                const FusionConfig& config) {
  int format = bestFrame->format;
  int colorRange = bestFrame->color_range;
  const int colorSpace = bestFrame->colorspace;
  if (format == AV_PIX_FMT_CUDA && computeType_ != DeviceType::kCuda) {
    int swFormat = format;
    int swRange = colorRange;
    if (tvq::GetAVFrameSwFormat(bestFrame.get(), &swFormat, &swRange)) {
      format = swFormat;
      colorRange = swRange;
    }
    download_ = true;
  }
  // A hardware buffer can be the stage frame of a CPU run without harm, since GetBestFrame then
  // passes the plain frame. The CHECK fires only when the picture to be read is itself such a
  // buffer.
  if (IsHardwareBufferFormat(format) && config.computeType != DeviceType::kVulkan) {
    CHECK(false) << "vulkan accel not support, frame need cpu access, "
                 << "but frame type is AV_PIX_FMT_AIMAGEREADER_HWBUFFER, "
                 << "did you forget call IsInputFrameCpuAccessRequired?";
  }
  // The size compared is that of the maps: going from 2000x1000 to 1000x500 rebuilds, while a new
  // picture size alone does not, as ToFusionReading handles it per frame.
  if (format != lastFormat_ || colorRange != lastColorRange_ || colorSpace != lastColorSpace_ ||
      width != lastWidth_ || height != lastHeight_) {
    fusion_.reset();
    initialised_ = false;
  }
  if (fusion_ != nullptr) return;

  computeType_ = config.computeType;
  pixelFormat_ = config.pixelFormat;
  limitedRange_ = config.limitedRange ? 1 : 0;
  // Any colour space other than BT.709, unspecified included, gives 0.
  bt709_ = colorSpace == AVCOL_SPC_BT709 ? 1 : 0;
  LOG(I) << "Stitch Fusion accel type:" << hqc::DeviceTypeToString(computeType_)
         << ", format:" << hqc::PixelFormatToString(pixelFormat_);
  // Recorded before Open and Init can fail. After a failure fusion_ is set and initialised_ false,
  // so further frames with the same properties fail at once without another attempt, until one of
  // these values changes.
  lastFormat_ = format;
  lastColorRange_ = colorRange;
  lastColorSpace_ = colorSpace;
  lastWidth_ = width;
  lastHeight_ = height;

  fusion_ = std::make_shared<hqc::FisheyeImageFusion>();
  hqc::Status status = fusion_->Open(hqc::ImageFusion2::ALGO_MGP, computeType_);
  if (!status.ok()) {
    LOG(E) << "Stitch Fusion open fail, error:" << status;
    return;
  }
  status = fusion_->Init(width, height);
  if (!status.ok()) {
    LOG(E) << "Stitch Fusion init fail, error:" << status;
    return;
  }
  fusion_->SetPixelFormat(pixelFormat_);
  fusion_->SetColorRange(limitedRange_);
  fusion_->SetYuvEncode(bt709_);
  initialised_ = true;
}

// Expects one or two samples with non-null frames. Decoded formats and stage formats must each
// agree: two NV12 frames with CUDA stage frames pass, NV12 beside YUV420P does not.
bool StitchFusionImpl::CheckSamplesFormatSame(
    const std::vector<std::shared_ptr<tvq::MediaSample>>& samples) const {
  if (samples.size() < 2) return true;
  const tvq::FramePtr stage0 = samples[0]->GetStageFrame();
  const tvq::FramePtr stage1 = samples[1]->GetStageFrame();
  if ((stage0 == nullptr) != (stage1 == nullptr)) {
    LOG(W) << "Unexpected: just have one nullptr between stageFrame0 and stageFrame1! Maybe "
              "caused by thread synchronize issue.";
    return false;
  }
  if (samples[0]->GetFrame()->format != samples[1]->GetFrame()->format) return false;
  // Here both stage frames exist or neither does, so testing the first covers the second.
  return stage0 == nullptr || stage0->format == stage1->format;
}

// A ratio of 1 leaves a colour as it is. All four channels are 1 here, whereas
// FloatMapFromFusionMap writes 0 to the fourth. The images copy the floats, so one local vector
// can serve both.
void StitchFusionImpl::MakeNeutralFusionMaps(FusionInfo& out, int width, int height) {
  const std::vector<float> ones(static_cast<size_t>(width) * height * 4, 1.0f);
  const auto bytes = static_cast<int32_t>(ones.size() * sizeof(float));
  out.leftFusionMapData = std::make_shared<ImageCPUData>(width, height, ColorFormat::FLOAT4,
                                                         kLeftFusionMap, ones.data(), bytes);
  out.rightFusionMapData = std::make_shared<ImageCPUData>(width, height, ColorFormat::FLOAT4,
                                                          kRightFusionMap, ones.data(), bytes);
}

bool StitchFusionImpl::GetFusionMapFromFrame(
    const std::vector<std::shared_ptr<tvq::MediaSample>>& samples, cv::Mat& left, cv::Mat& right) {
  // Branches on the type the fusion object was opened with, so the planes collected here match the
  // device it computes on.
  switch (computeType_) {
    case DeviceType::kVulkan:
      // No platform here hands out hardware buffers.
      LOG(E) << "acquire AHardwareBuffer failed.";
      return false;
    case DeviceType::kCuda: {
      const std::vector<DevicePlanes> buffers = GetCudaBuffersFromMediaSamples(samples);
      if (buffers.empty()) {
        LOG(E) << "acquire CudaBuffer failed";
        return false;
      }
      if (!GetFusionMapFromCudaBuffers(buffers, left, right)) {
        LOG(E) << "stitch fusion use CUDA getFusionMap fail";
        return false;
      }
      return true;
    }
    case DeviceType::kCpu: {
      // FFmpeg keeps a VideoToolbox picture behind a CVPixelBuffer handle, not in planes that a
      // cv::Mat could wrap.
      if (samples[0]->GetFrame()->format == AV_PIX_FMT_VIDEOTOOLBOX) return false;
      const std::vector<std::vector<cv::Mat>> mats = GetMatFromMediaSamples(samples);
      if (mats.empty()) {
        LOG(E) << "acquire Input Mat failed.";
        return false;
      }
      if (!GetFusionMapFromMat(mats, left, right)) {
        LOG(E) << "stitch fusion use cpu with cv::mat getFusionMap fail";
        return false;
      }
      return true;
    }
    default:
      CHECK(false) << "unsupport compute type:" << hqc::DeviceTypeToString(computeType_);
      return false;
  }
}

// Describes each CUDA picture as a luma and a chroma plane, the two parts of NV12, with the row
// pitch from linesize. Chroma has half the width and height: 960x960 for a 1920x1920 lens.
std::vector<StitchFusionImpl::DevicePlanes> StitchFusionImpl::GetCudaBuffersFromMediaSamples(
    const std::vector<std::shared_ptr<tvq::MediaSample>>& samples) const {
  std::vector<DevicePlanes> result;
  for (const auto& sample : samples) {
    const tvq::FramePtr frame = sample->GetStageFrameOrFrame();
    if (frame == nullptr || frame->format != AV_PIX_FMT_CUDA) continue;
    if (frame->data[0] == nullptr || frame->data[1] == nullptr) continue;
    auto luma = std::make_shared<hqc::cud::CudBuffer2D>();
    luma->Set(frame->data[0], frame->width, frame->height, 1, frame->linesize[0], false);
    auto chroma = std::make_shared<hqc::cud::CudBuffer2D>();
    chroma->Set(frame->data[1], frame->width / 2, frame->height / 2, 1, frame->linesize[1], false);
    result.push_back({luma, chroma});
  }
  return result;
}

bool StitchFusionImpl::GetFusionMapFromCudaBuffers(const std::vector<DevicePlanes>& cudaBuffers,
                                                   cv::Mat& left, cv::Mat& right) {
  // One entry is a picture with both lenses side by side, two entries are one picture per lens in
  // sample order, left first as in ToFusionReading.
  if (cudaBuffers.size() == 1) return fusion_->GetColorRatioMap(cudaBuffers[0], left, right).ok();
  CHECK(cudaBuffers.size() == 2) << "input cudaBuffers error, 57k must input 2 cudaBuffers";
  return fusion_->GetColorRatioMap(cudaBuffers[0], cudaBuffers[1], left, right).ok();
}

// Wraps the planes of each picture in cv::Mat headers without copying pixels, so the result is
// valid only while the frames live. An empty list means failure, even when an earlier sample was
// already wrapped.
std::vector<std::vector<cv::Mat>> StitchFusionImpl::GetMatFromMediaSamples(
    const std::vector<std::shared_ptr<tvq::MediaSample>>& samples) {
  // One host-frame slot per lens: a longer list is refused before any slot is touched.
  CHECK(samples.size() <= 2) << "mats.size() == 2 input frame error, 57k must input 2 mat";
  std::vector<std::vector<cv::Mat>> mats;
  for (size_t i = 0; i < samples.size(); ++i) {
    tvq::FramePtr frame = GetBestFrame(*samples[i], computeType_);
    if (download_ && frame->format == AV_PIX_FMT_CUDA) {
      // The member keeps the host copy alive after the local `frame` goes out of scope; without it
      // the returned headers would point at freed memory. The next download for the same lens
      // replaces it.
      hostFrames_[i] = tvq::CopyCUDAFrameToHost(frame);
      if (hostFrames_[i] == nullptr) return {};
      frame = hostFrames_[i];
    }
    const int w = frame->width;
    const int h = frame->height;
    // Takes rows before columns, as cv::Mat does, and passes linesize as the step because FFmpeg
    // may pad its rows.
    const auto plane = [&](int index, int rows, int cols, int type) {
      return cv::Mat(rows, cols, type, frame->data[index], frame->linesize[index]);
    };
    switch (pixelFormat_) {
      case PixelFormat::kRgb24:
        mats.push_back({plane(0, h, w, CV_8UC3)});
        break;
      case PixelFormat::kRgba32:
        mats.push_back({plane(0, h, w, CV_8UC4)});
        break;
      // Three single-channel planes, for 1920x1080 one of 1920x1080 and two of 960x540.
      case PixelFormat::kYuv420:
        mats.push_back({plane(0, h, w, CV_8UC1), plane(1, h / 2, w / 2, CV_8UC1),
                        plane(2, h / 2, w / 2, CV_8UC1)});
        break;
      // Chroma is one plane of interleaved pairs, hence two channels at half width and height.
      case PixelFormat::kNv12:
        mats.push_back({plane(0, h, w, CV_8UC1), plane(1, h / 2, w / 2, CV_8UC2)});
        break;
      default:
        LOG(E) << "unsupport format:" << hqc::PixelFormatToString(pixelFormat_);
        return {};
    }
  }
  return mats;
}

bool StitchFusionImpl::GetFusionMapFromMat(const std::vector<std::vector<cv::Mat>>& mats,
                                           cv::Mat& left, cv::Mat& right) {
  if (mats.size() == 1) return fusion_->GetColorRatioMap(mats[0], left, right).ok();
  CHECK(mats.size() == 2) << "input frame error, 57k must input 2 mat";
  return fusion_->GetColorRatioMap(mats[0], mats[1], left, right).ok();
}

// `destination` needs room for rows x cols x 4 floats. A pixel (0.9, 1.0, 1.2) becomes (1.2, 1.0,
// 0.9, 0).
void FloatMapFromFusionMap(const cv::Mat& map, float* destination) {
  CHECK_EQ(map.type(), CV_32FC3);
  for (int r = 0; r < map.rows; ++r) {
    const auto* in = map.ptr<cv::Vec3f>(r);
    // Output rows are packed while the map's may be padded, so both pointers are set per row. With
    // 3 columns row 2 starts at float 24; the cast keeps large products out of 32-bit arithmetic.
    float* out = destination + static_cast<size_t>(r) * map.cols * 4;
    for (int c = 0; c < map.cols; ++c, out += 4) {
      out[0] = in[c][2];
      out[1] = in[c][1];
      out[2] = in[c][0];
      out[3] = 0.0f;
    }
  }
}

// Process uses this to decide whether a cached result still fits its maps. Sizes and types are
// compared first, so the loops can index both maps alike.
bool IsSameMap(const cv::Mat& a, const cv::Mat& b) {
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) return false;
  // Precedes the CHECK because a default cv::Mat has 8-bit depth and would trip it.
  if (a.empty()) return true;
  CHECK(a.depth() == CV_32F && a.channels() >= 2);
  const int channels = a.channels();
  for (int r = 0; r < a.rows; ++r) {
    const float* pa = a.ptr<float>(r);
    const float* pb = b.ptr<float>(r);
    for (int c = 0; c < a.cols; ++c) {
      for (int k = 0; k < 2; ++k) {
        const double d = static_cast<double>(pa[c * channels + k]) - pb[c * channels + k];
        // Written as a negated "less than" so that NaN, which fails every comparison, counts as a
        // difference. With the limit of 1e-5, 0.5 and 0.500008 are the same, 0.5 and 0.50002 are
        // not.
        if (!(std::fabs(d) < 0.00001)) return false;
      }
    }
  }
  return true;
}

}  // namespace qelrender
