/*
 * Picks the hardware path for a decoder or an encoder from the adapters, the processor generation,
 * the AMF version and the host's hint. ChooseDecoder uses the hint mainly to veto or to steer away
 * from CUDA and otherwise judges one candidate adapter. ChooseEncoder follows the type that the
 * hint names and falls back to the devices only when there is no hint at all. Both rely on
 * CheckAmfSupport, whose version comes from the hint or from a single query of the runtime. The
 * free functions at the end forward to one chooser for the process.
 */
#include "media/toolbox/hwaccel/hwaccel_choice.h"

#include <algorithm>

#include "base/log.h"
#include "media/ffmpeg/av.h"

namespace tvq {
namespace {

constexpr double kMinimumDecoderMemoryMB = 4096;

// What AMF is assumed to handle when no hint says better.
constexpr int kAssumedAmfWidth = 4096;
// Only the heights differ: 4096x2160 passes for a decoder and fails for an encoder.
constexpr int kAssumedAmfEncoderHeight = 2048;
constexpr int kAssumedAmfDecoderHeight = 3840;

// What a hint says about one codec in one direction. It speaks only of H.264 and HEVC.
struct CodecHint {
  // Tells a hint that names kHwaccelNone for the codec from one that says nothing about it;
  // ChooseDecoder treats the two differently.
  bool given = false;
  bool disabled = false;
  HWVideoAccelType type = kHwaccelNone;
};

CodecHint DecoderHint(const HwaccelHint& hint, int codec_id) {
  if (codec_id == AV_CODEC_ID_H264) return {true, hint.disableHwaccelDecoder, hint.decoderHwaccel};
  if (codec_id != AV_CODEC_ID_HEVC) return {};
  return {true, hint.disableHwaccelDecoderH265, hint.decoderHwaccelH265};
}

CodecHint EncoderHint(const HwaccelHint& hint, int codec_id) {
  if (codec_id == AV_CODEC_ID_H264) return {true, hint.disableHwaccelEncoder, hint.encoderHwaccel};
  if (codec_id != AV_CODEC_ID_HEVC) return {};
  return {true, hint.disableHwaccelEncoderH265, hint.encoderHwaccelH265};
}

bool FitsAssumedAmfLimits(bool is_encoder, int width, int height) {
  const int max_height = is_encoder ? kAssumedAmfEncoderHeight : kAssumedAmfDecoderHeight;
  if (width <= kAssumedAmfWidth && height <= max_height) return true;
  LOG(I) << "no " << (is_encoder ? "encoder" : "decoder") << " capacity found, we assume size("
         << width << "x" << height << ") not support";
  return false;
}

HwaccelChooser& SystemChooser() {
  // Both singletons are complete before the chooser is, so they are destroyed after it and its
  // references stay valid. Building it probes nothing yet.
  static HwaccelChooser chooser(DeviceInfoManager::GetInstance(), GlobalHwaccelHint::GetInstance());
  return chooser;
}

}  // namespace

HWVideoAccelType HwaccelChooser::ChooseDecoder(int codec_id) {
  // Get returns a copy, so the advice stays consistent even if another thread replaces the hint
  // meanwhile.
  const auto hint = hints_.Get();
  const CodecHint advice = hint ? DecoderHint(*hint, codec_id) : CodecHint{};

  const GpuDeviceInfo* candidate = devices_.GetPrimaryGpu();
  if (advice.type == kHwaccelQSV && devices_.HasNvidiaGpu()) {
    LOG(W) << "device contains both nvidia and intel graphic card, but N card not support video "
              "decoding";
    // May be null when no Intel adapter is listed; the check below then ends in kHwaccelNone,
    // without a fallback to CUDA.
    candidate = devices_.FindGpuByVendor(kVendorIntel);
  }
  if (candidate == nullptr) {
    LOG(W) << "No GPU device info";
    return kHwaccelNone;
  }

  LOG_IF(I, !hint) << "no HwaccelHint exist. we choose decoder based on gpu info.";
  if (advice.disabled) {
    LOG(W) << "decoder hwaccel disabled as probe";
    return kHwaccelNone;
  }
  // A hint for H.264 or HEVC that names anything but CUDA rules CUDA out. With an NVIDIA primary
  // adapter and the type kHwaccelNone, ChooseDecoderOn then finds no matching vendor and the
  // result is none. For another codec given is false, so an NVIDIA adapter still yields CUDA.
  const bool avoid_cuda = advice.given && advice.type != kHwaccelCUDA;
  if (devices_.HasNvidiaGpu() && !avoid_cuda) return kHwaccelCUDA;
  return ChooseDecoderOn(*candidate, codec_id);
}

HWVideoAccelType HwaccelChooser::ChooseDecoderOn(const GpuDeviceInfo& gpu, int codec_id) {
  // Dedicated and shared memory count together: 128 MB plus 3968 MB is exactly 4096 and passes.
  // CUDA was returned before this point, so the limit does not apply to it.
  if (gpu.dedicatedVideoMemoryMB + gpu.sharedSystemMemoryMB < kMinimumDecoderMemoryMB) {
    LOG(V) << "we require 4GB gpu memory for intel/amd decoder, as they may use share memory";
    return kHwaccelNone;
  }
  if (gpu.vendorId == kVendorIntel && devices_.CheckQSVSupport(codec_id)) return kHwaccelQSV;
  // AMD decodes through D3D11VA, but the AMF version still has to pass; kHwaccelAMF is a result
  // for encoders only.
  if (gpu.vendorId == kVendorAmd && CheckAmfSupport()) return kHwaccelD3D11VA;
  return kHwaccelNone;
}

HWVideoAccelType HwaccelChooser::ChooseEncoder(int codec_id) {
  const auto hint = hints_.Get();
  if (!hint) return ChooseEncoderWithoutHint(codec_id);

  // For a codec other than H.264 and HEVC the advice is empty, so its type is kHwaccelNone and no
  // encoder is chosen, whatever the adapters are.
  const CodecHint advice = EncoderHint(*hint, codec_id);
  if (advice.disabled) {
    LOG(W) << "encoder hwaccel disabled as probe";
    return kHwaccelNone;
  }
  // CUDA is taken on the hint's word, while AMF and QSV are also checked against this machine. An
  // unusable type gives none; no other type is tried in its place.
  const bool usable = advice.type == kHwaccelCUDA ||
                      (advice.type == kHwaccelAMF && CheckAmfSupport()) ||
                      (advice.type == kHwaccelQSV && devices_.CheckQSVSupport(codec_id));
  return usable ? advice.type : kHwaccelNone;
}

HWVideoAccelType HwaccelChooser::ChooseEncoderWithoutHint(int codec_id) {
  LOG(I) << "global hwaccel hint invalid or not set";
  // The order sets the priority. An NVIDIA or AMD adapter counts at any position in the list, an
  // Intel one only as the primary. A failed AMF check still lets Intel have its turn.
  if (devices_.HasNvidiaGpu()) return kHwaccelCUDA;
  if (devices_.HasAmdGpu() && CheckAmfSupport()) return kHwaccelAMF;
  if (devices_.IsPrimaryGpuIntel() && devices_.CheckQSVSupport(codec_id)) return kHwaccelQSV;
  return kHwaccelNone;
}

uint64_t HwaccelChooser::AmfVersion() {
  if (!devices_.HasAmdGpu()) return 0;
  // Any hint settles the matter, even with version 0; the runtime is not loaded then.
  if (const auto hint = hints_.Get()) return hint->amfPlatform.version;
  // A failed load leaves amf_version_ at 0 and is not repeated. Reading the member after call_once
  // needs no lock.
  std::call_once(amf_asked_, [this] {
    if (const auto runtime = LoadAmfRuntime(devices_.provider())) {
      amf_version_ = runtime->QueryVersion();
      LOG(I) << "AMF version: " << std::hex << amf_version_;
    }
  });
  return amf_version_;
}

bool HwaccelChooser::CheckAmfSupport() {
  const uint64_t version = AmfVersion();
  // Packed versions are compared as plain integers, which needs the more significant parts in the
  // higher bits.
  if (version >= kMinimumAmfVersion) return true;
  LOG(W) << "amf version: " << std::hex << version << " not support.";
  return false;
}

bool HwaccelChooser::CheckAMFSizeSupport(HWVideoAccelType type, int codec_id, bool is_encoder,
                                         int width, int height) const {
  if (type != kHwaccelAMF) return true;
  const auto hint = hints_.Get();
  // Without a hint the assumed limits apply, but a hint that lacks an entry for this codec and
  // direction means no support.
  if (!hint) return FitsAssumedAmfLimits(is_encoder, width, height);

  const auto& capabilities = hint->amfPlatform.capabilities;
  const auto codec = std::ranges::find_if(capabilities, [&](const AmfCodecCapability& entry) {
    return entry.codecId == codec_id && entry.isEncoder == is_encoder;
  });
  if (codec == capabilities.end()) {
    LOG(I) << "no capacity found for codec: " << codec_id << " isEncoder: " << is_encoder;
    return false;
  }
  // The limits are inclusive, and the first matching entry decides if there are several.
  if (width > codec->maxWidth || height > codec->maxHeight) {
    LOG(I) << "capacity check failed for codec: " << codec_id << " isEncoder: " << is_encoder
           << " size(" << width << "x" << height << ")";
    return false;
  }
  return true;
}

HWVideoAccelType ChooseHwaccelDecoderImpl(int codec_id, int /*width*/, int /*height*/,
                                          bool /*copy*/) {
  return SystemChooser().ChooseDecoder(codec_id);
}

HWVideoAccelType ChooseHwaccelEncoderImpl(int codec_id) {
  return SystemChooser().ChooseEncoder(codec_id);
}

uint64_t QueryAmfVerion() { return SystemChooser().AmfVersion(); }

// Inside HwaccelChooser the member of the same name hides this function, so a chooser asks about
// its own devices and not the system's.
bool CheckAmfSupport() { return SystemChooser().CheckAmfSupport(); }

bool CheckAMFSizeSupport(HWVideoAccelType type, int codec_id, bool is_encoder, int width,
                         int height) {
  return SystemChooser().CheckAMFSizeSupport(type, codec_id, is_encoder, width, height);
}

}  // namespace tvq
