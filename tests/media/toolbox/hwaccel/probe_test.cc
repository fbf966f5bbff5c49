/*
 * Runs the hardware probes against fake machines and checks what they report about adapters,
 * processors and the AMF runtime, and how they fail. A HardwareProvider carries the functions
 * through which a probe reaches the machine, so a test can swap one function, leave them unset or
 * point the adapter list at a directory of its own. DeviceInfoManager sits on top and keeps the
 * adapters it found for later questions.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fake_machine.h"
#include "media/ffmpeg/av.h"
#include "media/toolbox/hwaccel/amf_probe.h"
#include "media/toolbox/hwaccel/device_info_manager.h"
#include "media/toolbox/hwaccel/hwaccel_choice.h"
#include "platform/direct3d/drm_adapters.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace tvq::test {
namespace {

TEST(GpuProbe, ListEndsAtTheFirstUnusableAdapterOrAfterFour) {
  const FakeGpu usable{kVendorAmd};
  const FakeGpu headless{.vendor = kVendorAmd, .has_output = false};
  // An unusable adapter ends the list and is not skipped: usable, headless, usable gives 1 when an
  // output is required and 3 when it is not. A default FakeGpu ends the list even with no output
  // required.
  const struct {
    std::vector<FakeGpu> gpus;
    bool require_output;
    size_t listed;
  } cases[] = {
      {std::vector(5, usable), true, 4},
      {{usable, headless, usable}, true, 1},
      {{usable, headless, usable}, false, 3},
      {{usable, FakeGpu{}, usable}, false, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryGpuDevices(c.require_output, FakeMachine{c.gpus}.Provider()).size(), c.listed);
  }

  // 126 bytes plus the two of "é" make 128. The character is dropped whole, since half of it would
  // leave invalid UTF-8.
  const std::string start(126, 'x');
  const FakeMachine wordy{{{.vendor = kVendorAmd, .name = start + "é"}}};
  EXPECT_EQ(QueryGpuDevices(false, wordy.Provider()).at(0).description, start);
}

TEST(GpuProbe, CreatesADeviceOnlyForAKnownVendorAmongTheFirstFour) {
  // Unlike the list, the search passes over adapters it cannot use: AMD is found in fourth place,
  // behind a default one and an unknown vendor. NVIDIA in fifth place is out of reach, and 0x1414
  // is refused though it is present.
  const auto provider =
      FakeMachine{{{}, {0x1414}, {kVendorIntel}, {kVendorAmd}, {kVendorNvidia}}}.Provider();
  EXPECT_NE(CreateD3D11DeviceWithAdapter(kVendorAmd, provider), nullptr);
  EXPECT_EQ(CreateD3D11DeviceWithAdapter(kVendorNvidia, provider), nullptr);
  EXPECT_EQ(CreateD3D11DeviceWithAdapter(0x1414, provider), nullptr);
}

TEST(GpuProbe, ReadsTheKernelsCards) {
  const support::TempDir drm;
  // card10 carries boot_vga and comes out ahead of card1. Its 8589934592 bytes become 8192 MB and
  // its 524288 become 0.5. card2 has no vendor and renderD128 is no card, so two adapters remain.
  const std::pair<const char*, const char*> files[] = {
      {"card1/device/vendor", "0x10de"},
      {"card1/device/device", "0x2204"},
      {"card1-DP-1/status", "disconnected"},
      {"card10/device/vendor", "0x1002"},
      {"card10/device/device", "0x73bf"},
      {"card10/device/boot_vga", "1"},
      {"card10/device/product_name", "Some card"},
      {"card10/device/mem_info_vram_total", "8589934592"},
      {"card10/device/mem_info_gtt_total", "524288"},
      {"card10-HDMI-A-1/status", "connected"},
      {"card2/device/not_on_pci", ""},
      {"renderD128/device/vendor", "0x1002"},
  };
  for (const auto& [name, text] : files) {
    std::filesystem::create_directories(std::filesystem::path(drm / name).parent_path());
    support::WriteFile(drm / name, std::string(text) + "\n");
  }
  HardwareProvider provider;
  provider.list_adapters = [&](auto& adapters) { return ListDrmAdapters(adapters, drm.path()); };

  const auto gpus = QueryGpuDevices(false, provider);
  ASSERT_EQ(gpus.size(), 2);
  EXPECT_THAT(gpus[0], testing::FieldsAre("Some card", kVendorAmd, 0x73bf, 8192, 0.5));
  EXPECT_THAT(gpus[1],
              testing::FieldsAre("PCI 10de:2204", kVendorNvidia, 0x2204, 0, testing::Gt(0)));
  // card1 has no connected output. The status of card10-HDMI-A-1 must not count for it, although
  // that name also starts with "card1".
  EXPECT_EQ(QueryGpuDevices(true, provider).size(), 1);
  EXPECT_EQ(CreateD3D11DeviceWithAdapter(kVendorAmd, provider), nullptr);

  d3d::AdapterList none;
  EXPECT_EQ(ListDrmAdapters(none, drm / "missing"), d3d::kOk);
  EXPECT_EQ(ListDrmAdapters(none, drm / "card1/device/vendor"), d3d::kFailed);
}

TEST(CpuProbe, NamesTheGeneration) {
  // Family 6 keeps the high half of the model number in bits 16 to 19: 0x306C3 has 3 there and C
  // in bits 4 to 7, so the model is 0x3C, which is 60. A family 6 model without a name of its own
  // is plain "Intel"; family 15, or another vendor with the same signature, is UNKNOWN.
  const struct {
    const char* vendor;
    uint32_t signature;
    const char* name;
  } cases[] = {
      {"GenuineIntel", 0x306C3, "HSW"},     {"GenuineIntel", 0x906EA, "KBL"},
      {"GenuineIntel", 0x406C3, "CHT"},     {"GenuineIntel", 0x90672, "Intel"},
      {"GenuineIntel", 0x00600, "Intel"},   {"GenuineIntel", 0x00F43, "UNKNOWN"},
      {"AuthenticAMD", 0x306C3, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    const FakeMachine machine{.cpu_signature = c.signature, .cpu_vendor = c.vendor};
    EXPECT_STREQ(QsvCpuPlatformName(QueryQsvCpuPlatform(machine.Provider())), c.name);
  }
}

TEST(CpuProbe, AgreesWithTheKernelAboutThisProcessor) {
  const std::string info = support::CommandOutput({"head", "-n", "5", "/proc/cpuinfo"});
  // The text spans a line break, so vendor and family have to stand on neighbouring lines of the
  // first processor's entry. On other processors both sides of the comparison are false.
  const bool intel_family_6 = info.find(": GenuineIntel\ncpu family\t: 6\n") != std::string::npos;
  EXPECT_EQ(QueryQsvCpuPlatform() != kQsvCpuUnknown, intel_family_6);
}

TEST(DeviceInfoManager, ProbesOnceHoweverManyAsk) {
  for (const FakeMachine& machine :
       {FakeMachine{}, FakeMachine{{{kVendorIntel}, {kVendorNvidia}}}}) {
    const support::LogCapture log;
    std::atomic<int> probes = 0;
    HardwareProvider provider = machine.Provider();
    // The initialised capture copies the function before the assignment replaces it, so the
    // counter calls the old function and not itself.
    provider.list_adapters = [&, list = provider.list_adapters](auto& adapters) {
      ++probes;
      return list(adapters);
    };
    DeviceInfoManager manager(provider);
    const bool any = !machine.gpus.empty();
    {
      // Both threads join at the closing brace, before the count is read. The empty machine counts
      // as well: its failed probe is not repeated for the later questions.
      const std::jthread a([&] { EXPECT_EQ(manager.HasNvidiaGpu(), any); });
      const std::jthread b([&] { EXPECT_EQ(manager.IsPrimaryGpuIntel(), any); });
    }
    EXPECT_FALSE(manager.HasAmdGpu());
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(log.Contains(any ? "1 Desc: gpu DeviceId: 7 Dedicated: 128MB Shared: 3968MB"
                                 : "Query GPU devices info failed"));
  }
}

TEST(DeviceInfoManager, AProviderThatAnswersNothingFindsNothing) {
  // No function has been assigned to it, and a probe has to take that as nothing found.
  const HardwareProvider silent;
  EXPECT_EQ(QueryQsvCpuPlatform(silent), kQsvCpuUnknown);
  EXPECT_TRUE(QueryGpuDevices(false, silent).empty());
  EXPECT_EQ(CreateD3D11DeviceWithAdapter(kVendorIntel, silent), nullptr);
  AmfPlatformInfo amf;
  EXPECT_FALSE(QueryAmfPlatform(&amf, silent));
  EXPECT_EQ(LoadAmfRuntime(silent), nullptr);

  DeviceInfoManager manager(silent);
  EXPECT_EQ(manager.GetPrimaryGpu(), nullptr);
  EXPECT_EQ(manager.GetCpuPlatform(), kQsvCpuUnknown);
  EXPECT_FALSE(manager.CheckQSVSupport(AV_CODEC_ID_H264));
  const GlobalHwaccelHint no_hint;
  HwaccelChooser chooser(manager, no_hint);
  EXPECT_EQ(chooser.ChooseDecoder(AV_CODEC_ID_H264), kHwaccelNone);
  EXPECT_EQ(chooser.ChooseEncoder(AV_CODEC_ID_HEVC), kHwaccelNone);
  EXPECT_EQ(chooser.AmfVersion(), 0);
}

// Covers the ways a capability can turn out: a decoder that runs in hardware, one that is software
// and gets left out, and encoders whose bitrate comes as a 64-bit integer or as text.
FakeMachine AmdMachine() {
  return {.gpus = {{kVendorAmd}},
          .amf_version = amf::PackVersion(1, 4, 0, 0),
          .amf_codecs = {
              {L"AMFVideoDecoderUVD_H264_AVC", {}},
              {L"AMFVideoDecoderHW_H265_HEVC", {amf::kSoftware}},
              {L"AMFVideoEncoderVCE_AVC", {.properties = {{L"MaxBitrate", int64_t{0x100000009}}}}},
              {L"AMFVideoEncoderHW_HEVC", {.properties = {{L"HevcMaxBitrate", std::string("77")}}}},
          }};
}

TEST(AmfProbe, ListsWhatRunsInHardware) {
  AmfPlatformInfo info;
  ASSERT_TRUE(QueryAmfPlatform(&info, AmdMachine().Provider()));
  ASSERT_EQ(info.ToString(),
            "AMF version: 1000400000000\n"
            "decoder-h264 Hardware-accel maxWidth 8192 maxHeight 4352\n"
            "encoder-h264 Hardware-accel maxWidth 4096 maxHeight 2176\n"
            "encoder-hevc Hardware-accel maxWidth 4096 maxHeight 2176\n");
  // 0x100000009 keeps its low 32 bits, which are 9; the text "77" is converted to a number.
  EXPECT_EQ(info.capabilities[1].maxBitrate, 9);
  EXPECT_EQ(info.capabilities[2].maxBitrate, 77);
  info.version = 0;
  EXPECT_EQ(info.ToString(), "AMF version: 0\n");
}

TEST(HardwareProbes, RefuseToFillInNothing) {
  const HardwareProvider provider = AmdMachine().Provider();
  EXPECT_FALSE(QueryAmfPlatform(nullptr, provider));

  std::shared_ptr<amf::Runtime> runtime;
  ASSERT_EQ(provider.load_amf(runtime), amf::kOk);
  std::unique_ptr<amf::Context> context;
  ASSERT_EQ(runtime->CreateContext(context), amf::kOk);
  EXPECT_FALSE(QueryAmfCapForCodec(*context, nullptr));
  AmfCodecQuery query;
  query.codecId = AV_CODEC_ID_H264;
  EXPECT_FALSE(QueryAmfCapForCodec(*context, &query));
  EXPECT_EQ(query.maxWidth, 0);
  query.componentId = L"AMFVideoDecoderUVD_H264_AVC";
  EXPECT_TRUE(QueryAmfCapForCodec(*context, &query));
  EXPECT_EQ(query.maxWidth, 8192);

  d3d::AdapterList adapters;
  ASSERT_EQ(provider.list_adapters(adapters), d3d::kOk);
  ASSERT_FALSE(adapters.empty());
  EXPECT_FALSE(QueryDxgiAdapter(*adapters[0], 0, nullptr));
  GpuDeviceInfo gpu;
  EXPECT_TRUE(QueryDxgiAdapter(*adapters[0], 0, &gpu));
  EXPECT_EQ(gpu.vendorId, kVendorAmd);
}

TEST(AmfProbe, StopsAtTheFirstObstacle) {
  const struct {
    void (*damage)(FakeMachine&);
    const char* message;
    bool result;
    size_t listed;
  } cases[] = {
      {[](FakeMachine& m) { m.amf_version = 0; }, "AMF::InitFactory failed 1", false, 0},
      {[](FakeMachine& m) { --m.amf_version; }, " does not support", false, 0},
      {[](FakeMachine& m) { m.gpus.clear(); }, "AMF::InitDX11 failed 1", false, 0},
      {[](FakeMachine& m) { m.amf_codecs.erase(L"AMFVideoDecoderHW_H265_HEVC"); },
       "Query codec 173 enc 0 failed", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const support::LogCapture log;
    FakeMachine machine = AmdMachine();
    c.damage(machine);
    // Starts with two stale entries, so a count of 0 proves that a failed query clears the list.
    // The last row fails at the HEVC decoder, codec 173 in FFmpeg, keeps the H.264 decoder found
    // before it and still returns true.
    AmfPlatformInfo info{.capabilities = {{}, {}}};
    EXPECT_EQ(QueryAmfPlatform(&info, machine.Provider()), c.result);
    EXPECT_EQ(info.capabilities.size(), c.listed);
    EXPECT_TRUE(log.Contains(c.message));
  }
}

}  // namespace
}  // namespace tvq::test
