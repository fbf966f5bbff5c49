/*
 * Finds out which H.264 and HEVC codecs an AMD GPU runs in hardware by creating each runtime
 * component and reading its capabilities. `QueryAmfPlatform` drives it: load the runtime, check
 * its version, open a context on a Direct3D 11 device, then walk a fixed list of queries. Each
 * step needs the one before, so the first failure up to the context ends the probe with false.
 * `QueryAmfCapForCodec` does the work for one codec and can also be called alone with a context.
 */
#include "media/toolbox/hwaccel/amf_probe.h"

#include <cinttypes>

#include "base/log.h"
#include "base/name_table.h"
#include "base/performance_tracking.h"
#include "base/string_printf.h"
#include "media/ffmpeg/av.h"
#include "media/toolbox/hwaccel/gpu_probe.h"

namespace tvq {
namespace {

namespace amf = platform::amf;

// The order matters, since the walk stops at the first query that fails: if the HEVC decoder
// cannot be asked, neither encoder is listed.
constexpr AmfCodecQuery kQueries[] = {
    {{.codecId = AV_CODEC_ID_H264, .isEncoder = false}, L"AMFVideoDecoderUVD_H264_AVC"},
    {{.codecId = AV_CODEC_ID_HEVC, .isEncoder = false}, L"AMFVideoDecoderHW_H265_HEVC"},
    {{.codecId = AV_CODEC_ID_H264, .isEncoder = true}, L"AMFVideoEncoderVCE_AVC"},
    {{.codecId = AV_CODEC_ID_HEVC, .isEncoder = true}, L"AMFVideoEncoderHW_HEVC"},
};

constexpr chisel::Named<int> kAccelerationNames[] = {{amf::kHardware, "Hardware-accel"},
                                                     {amf::kGpu, "GPU-accel"},
                                                     {amf::kSoftware, "Not accelerated (software)"},
                                                     {amf::kNotSupported, "Not supported"}};

// Creates a context and binds it to a device on the AMD adapter. Finding no device is not a
// failure yet: null is passed on, and the result of `InitDX11` decides.
std::unique_ptr<amf::Context> OpenContext(amf::Runtime& runtime, const HardwareProvider& provider) {
  std::unique_ptr<amf::Context> context;
  if (const amf::Result result = runtime.CreateContext(context); result != amf::kOk || !context) {
    LOG(V) << "AMF::CreateContext failed " << result;
    return nullptr;
  }
  const auto device = CreateD3D11DeviceWithAdapter(kVendorAmd, provider);
  LOG_IF(W, !device) << "create d3d11 device from adapter failed, InitDx11 with device=nullptr";
  if (const amf::Result result = context->InitDX11(device, amf::kDx11_0); result != amf::kOk) {
    LOG(V) << "AMF::InitDX11 failed " << result;
    return nullptr;
  }
  return context;
}

std::vector<AmfCodecCapability> QueryHardwareCodecs(amf::Context& context) {
  std::vector<AmfCodecCapability> capabilities;
  // Taken by value, because the table is constant and the query is filled in with the answers.
  for (AmfCodecQuery query : kQueries) {
    if (!QueryAmfCapForCodec(context, &query)) {
      LOG(W) << "Query codec " << query.codecId << " enc " << query.isEncoder << " failed";
      break;
    }
    // A codec that answers but does not run in hardware is skipped, and the walk goes on, unlike
    // after a failed query.
    if (query.accelerationType == amf::kHardware) {
      // Copies just the capability part; the component's name stays behind.
      capabilities.push_back(query);
    } else {
      LOG(I) << "disable codec: " << query.codecId << " enc: " << query.isEncoder
             << " AMF_ACCELERATION_TYPE:" << query.accelerationType;
    }
  }
  return capabilities;
}

}  // namespace

// The version is printed in hexadecimal without a prefix. A capability line reads like
// `encoder-h264 Hardware-accel maxWidth 4096 maxHeight 2304`.
std::string AmfPlatformInfo::ToString() const {
  std::string text = StringPrintf("AMF version: %" PRIx64 "\n", version);
  if (version == 0) return text;
  for (const AmfCodecCapability& codec : capabilities) {
    StringAppendPrintf(
        &text, "%s-%s %s maxWidth %d maxHeight %d\n", codec.isEncoder ? "encoder" : "decoder",
        avcodec_get_name(static_cast<AVCodecID>(codec.codecId)),
        AmfAccelerationTypeName(codec.accelerationType), codec.maxWidth, codec.maxHeight);
  }
  return text;
}

std::shared_ptr<amf::Runtime> LoadAmfRuntime(const HardwareProvider& provider) {
  std::shared_ptr<amf::Runtime> runtime;
  if (!provider.load_amf) {
    LOG(V) << "no AMF runtime to load";
    return nullptr;
  }
  if (const amf::Result result = provider.load_amf(runtime); result != amf::kOk) {
    LOG(V) << "AMF::InitFactory failed " << result;
    return nullptr;
  }
  // May still be null if the loader reports success without a runtime, so callers test the
  // pointer.
  return runtime;
}

bool QueryAmfPlatform(AmfPlatformInfo* info, const HardwareProvider& provider) {
  if (info == nullptr) return false;
  const PerformanceTrackingObj tracking("QueryAmdCodecCapacity");
  // Cleared before anything can fail, so a false return does not leave an earlier probe's codecs
  // behind.
  info->capabilities.clear();
  const auto runtime = LoadAmfRuntime(provider);
  if (!runtime) return false;

  // Stored before the check, so that `ToString` can still name a version that is too old.
  info->version = runtime->QueryVersion();
  LOG(I) << "AMFQueryVersion: " << std::hex << info->version;
  if (info->version < kMinimumAmfVersion) {
    LOG(W) << "AMFVersion " << info->version << " does not support";
    return false;
  }
  // Declared after the runtime and therefore destroyed before it.
  const auto context = OpenContext(*runtime, provider);
  if (!context) return false;
  info->capabilities = QueryHardwareCodecs(*context);
  return true;
}

// Writes to `query` after the last check that can fail, so on false it is as the caller passed it.
// The component lives just for this call.
bool QueryAmfCapForCodec(amf::Context& context, AmfCodecQuery* query) {
  if (query == nullptr || query->componentId == nullptr) return false;
  std::unique_ptr<amf::Component> component;
  amf::Result result = context.CreateComponent(query->componentId, component);
  if (result != amf::kOk || !component) {
    LOG(V) << "AMF::CreateComponent failed " << result;
    return false;
  }

  std::unique_ptr<amf::Caps> caps;
  amf::IoCaps coded_side;
  result = component->GetCaps(caps);
  if (result == amf::kOk && caps) {
    // The limits wanted are those of the compressed stream, which leaves an encoder and enters a
    // decoder.
    result = query->isEncoder ? caps->GetOutputCaps(coded_side) : caps->GetInputCaps(coded_side);
  }
  // Catches a failure of either call above, and also a success that brought no capabilities.
  if (result != amf::kOk || !caps) {
    LOG(V) << "AMF::GetCaps failed " << result;
    return false;
  }

  query->maxWidth = coded_side.max_width;
  query->maxHeight = coded_side.max_height;
  if (query->isEncoder) {
    // The property's name depends on the codec. A runtime without it is no failure: `maxBitrate`
    // keeps its value, 0 by default.
    const auto bit_rate =
        caps->GetProperty(query->codecId == AV_CODEC_ID_H264 ? L"MaxBitrate" : L"HevcMaxBitrate");
    if (bit_rate) query->maxBitrate = static_cast<int32_t>(amf::ToInt64(*bit_rate));
  }
  query->accelerationType = caps->GetAccelerationType();
  return true;
}

// A type that is not in the table is named `unknown`.
const char* AmfAccelerationTypeName(int acceleration_type) {
  return chisel::NameOf(kAccelerationNames, acceleration_type, "unknown").data();
}

}  // namespace tvq
