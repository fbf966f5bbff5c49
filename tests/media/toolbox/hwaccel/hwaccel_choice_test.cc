/*
 * Checks which hardware codec a chooser picks for a described machine, how often it loads the AMF
 * runtime and which picture sizes it lets through to AMF. A table row gives a fake machine and
 * perhaps a hint; Rig turns the machine into a device manager and joins both to a chooser, which
 * is asked about three codecs. The answers are joined into one string that is compared with the
 * row. In the AMF loading test the order matters, since the hint arrives after the first answers.
 */
#include "media/toolbox/hwaccel/hwaccel_choice.h"

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "media/ffmpeg/av.h"

namespace tvq::test {
namespace {

constexpr uint32_t kHaswell = Family6(60);
constexpr uint32_t kSkylake = Family6(94);
constexpr uint64_t kAmf14 = amf::PackVersion(1, 4, 0, 0);

struct Rig {
  // No hint and an empty hint are different inputs: without a hint an NVIDIA machine decodes H.264
  // by CUDA, with an empty one it does not. So nothing is stored when the optional is empty.
  Rig(const FakeMachine& machine, const std::optional<HwaccelHint>& hint)
      : devices(machine.Provider()) {
    if (hint) hints.UpdataProbeHint(*hint);
  }

  DeviceInfoManager devices;
  GlobalHwaccelHint hints;
  // Must stay last: it is built from the two members above and, as the AMF loading test shows,
  // sees a hint that is stored after its construction.
  HwaccelChooser chooser{devices, hints};
};

TEST(HwaccelChoice, FollowsTheMachineAndTheHint) {
  const FakeGpu intel{kVendorIntel}, amd{kVendorAmd}, nvidia{kVendorNvidia};
  const FakeMachine radeon{.gpus = {amd}, .amf_version = kAmf14};
  const HwaccelHint qsv_for_h264{.decoderHwaccel = kHwaccelQSV,
                                 .decoderHwaccelH265 = kHwaccelCUDA,
                                 .encoderHwaccel = kHwaccelQSV};
  // Without a hint NVIDIA is found in second place too, while Intel has to be the first adapter.
  // "AMD second" splits the work: QSV decodes and AMF encodes. A hinted QSV needs an Intel
  // adapter, but a hinted CUDA encoder is taken even on a machine without adapters. kAmf14 - 1 is
  // 0x00010003FFFFFFFF, the last value before version 1.4.
  const struct {
    const char* name;
    FakeMachine machine;
    std::optional<HwaccelHint> hint;
    const char* decoders;  // For H.264, HEVC and VP9.
    const char* encoders;
  } cases[] = {
      {"no adapter", {{}, kSkylake}, {}, "- - -", "- - -"},
      {"NVIDIA second", {{intel, nvidia}, kSkylake}, {}, "CUDA CUDA CUDA", "CUDA CUDA CUDA"},
      {"Skylake", {{intel}, kSkylake}, {}, "QSV QSV -", "QSV QSV -"},
      {"Haswell", {{intel}, kHaswell}, {}, "QSV - -", "QSV - -"},
      {"Ivy Bridge", {{intel}, Family6(58)}, {}, "- - -", "- - -"},
      {"1 MB short", {{{kVendorIntel, 3967}}, kSkylake}, {}, "- - -", "QSV QSV -"},
      {"AMD", radeon, {}, "D3D11VA D3D11VA D3D11VA", "AMF AMF AMF"},
      {"old AMF", {.gpus = {amd}, .amf_version = kAmf14 - 1}, {}, "- - -", "- - -"},
      {"no AMF, Intel second", {{amd, intel}, kSkylake}, {}, "- - -", "- - -"},
      {"AMD second",
       {.gpus = {intel, amd}, .cpu_signature = kSkylake, .amf_version = kAmf14},
       {},
       "QSV QSV -",
       "AMF AMF AMF"},
      {"hint prefers Intel", {{nvidia, intel}, kSkylake}, qsv_for_h264, "QSV CUDA CUDA", "QSV - -"},
      {"hint prefers an absent Intel", {{nvidia}}, qsv_for_h264, "- CUDA CUDA", "- - -"},
      {"empty hint avoids CUDA", {{nvidia}}, HwaccelHint{}, "- - CUDA", "- - -"},
      {"hint insists on CUDA", {}, {{.encoderHwaccelH265 = kHwaccelCUDA}}, "- - -", "- CUDA -"},
      {"hint knows no AMF", radeon, {{.encoderHwaccel = kHwaccelAMF}}, "- - -", "- - -"},
      {"hint disables H.264",
       radeon,
       {{.disableHwaccelDecoder = true,
         .disableHwaccelEncoder = true,
         .encoderHwaccel = kHwaccelAMF,
         .encoderHwaccelH265 = kHwaccelAMF,
         .amfPlatform = {kAmf14, {}}}},
       "- D3D11VA D3D11VA",
       "- AMF -"},
      {"hint disables HEVC",
       {{intel}, kSkylake},
       {{.disableHwaccelDecoderH265 = true,
         .disableHwaccelEncoderH265 = true,
         .encoderHwaccel = kHwaccelD3D11VA,
         .encoderHwaccelH265 = kHwaccelQSV}},
       "QSV - -",
       "- - -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.machine, c.hint);
    const auto choices = [&](auto choose) {
      std::string names;
      for (const AVCodecID codec : {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_VP9}) {
        const HWVideoAccelType type = (rig.chooser.*choose)(codec);
        EXPECT_EQ(HwaccelTypeFromName(HwaccelTypeName(type)), type);
        names += " " + (type == kHwaccelNone ? "-" : HwaccelTypeName(type));
      }
      return names.substr(1);
    };
    EXPECT_EQ(choices(&HwaccelChooser::ChooseDecoder), c.decoders);
    EXPECT_EQ(choices(&HwaccelChooser::ChooseEncoder), c.encoders);
  }
}

TEST(HwaccelChoice, LoadsAmfOnceAndOnlyForAnAmdAdapter) {
  for (const uint32_t vendor : {kVendorAmd, kVendorIntel}) {
    int loads = 0;
    HardwareProvider provider = FakeMachine{{{vendor}}}.Provider();
    // Returns 1 on the first call, which counts as a failed load, so the version stays 0.
    provider.load_amf = [&](auto&) { return ++loads; };
    DeviceInfoManager devices(provider);
    GlobalHwaccelHint hints;
    HwaccelChooser chooser(devices, hints);
    EXPECT_EQ(chooser.AmfVersion(), 0);
    EXPECT_FALSE(chooser.CheckAmfSupport());
    // The version in the hint makes up for the failed load on AMD, without a second try; on Intel
    // it changes nothing.
    hints.UpdataProbeHint({.amfPlatform = {kAmf14, {}}});
    EXPECT_EQ(chooser.CheckAmfSupport(), vendor == kVendorAmd);
    EXPECT_EQ(loads, vendor == kVendorAmd ? 1 : 0);
  }
}

TEST(HwaccelChoice, AmfSizesAreTheHintsOrElseAssumed) {
  // Holds an entry for H.264 encoding alone, so with this hint even a 16x16 picture is refused for
  // decoding. Without it 3840x2160 is too tall to encode, though 4096x2048 fits.
  const HwaccelHint hint{.amfPlatform = {kAmf14, {{AV_CODEC_ID_H264, true, 5000, 3000}}}};
  const struct {
    bool hinted, encoder;
    int width, height;
    bool fits;
  } cases[] = {
      {false, true, 4096, 2048, true},  {false, true, 3840, 2160, false},
      {false, false, 4096, 3840, true}, {false, false, 4097, 2160, false},
      {true, true, 5000, 3000, true},   {true, true, 5001, 16, false},
      {true, true, 16, 3001, false},    {true, false, 16, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const Rig rig({}, c.hinted ? std::optional(hint) : std::nullopt);
    const auto fits = [&](HWVideoAccelType type) {
      return rig.chooser.CheckAMFSizeSupport(type, AV_CODEC_ID_H264, c.encoder, c.width, c.height);
    };
    EXPECT_EQ(fits(kHwaccelAMF), c.fits);
    // The limits belong to AMF; CUDA passes at the same sizes.
    EXPECT_TRUE(fits(kHwaccelCUDA));
  }
}

}  // namespace
}  // namespace tvq::test
