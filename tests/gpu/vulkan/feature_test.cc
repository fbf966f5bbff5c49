/*
 * Tests the answer to whether Vulkan can be used, mostly by running a probe program in a process
 * of its own and searching its output. What the probe meets is set beforehand through a
 * configuration file below data_home_ and through environment variables given to env(1). The later
 * tests call the vulkan_feature functions in this process, where forcing an answer or releasing
 * Vulkan changes what the following calls return.
 */
#include "base/directory.h"
#include "fixture.h"
#include "gpu/vulkan/feature/vulkan_feature.h"
#include "support/cuda.h"
#include "support/process.h"

namespace hqc {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr char kYes[] = "support=1 gl_share=1 status=0";
constexpr char kNo[] = "support=0 gl_share=0 status=-3";

class Probe : public Fixture {
 protected:
  // The default "." puts the file directly below the data folder; another value inserts a path, as
  // the test of the home folder does.
  void WriteDeviceFile(std::string_view text, const std::string& below = ".") {
    const std::string folder = data_home_ / (below + "/Telvanor/Telvanor Studio");
    ASSERT_TRUE(chisel::CreateDirectories(folder));
    support::WriteFile(folder + "/vulkan_device_config.txt", text);
  }

  // All that a fresh process prints. `command` holds the arguments of env(1).
  static std::string Output(std::vector<std::string> command = {PROBE_PROGRAM}) {
    // Going through env lets a caller put options such as -u or NAME=value in front of the
    // program.
    command.insert(command.begin(), "env");
    const auto result = support::RunCommand(command);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out + result.err;
  }
};

TEST_F(Probe, DeviceFileChoosesOrDisables) {
  // Has to run before the first file is written, as it shows the output without one.
  EXPECT_THAT(Output(), AllOf(HasSubstr(kYes), Not(HasSubstr("config file"))));
  // The leading number counts and the rest is ignored, so " 0 and more" selects 0. Text without a
  // number reads as 2147483647. An index that does not exist still leaves Vulkan on, whereas -9
  // and lower switch it off, and -99999999999 is reported as -10.
  const struct {
    const char *text, *line, *answer;
  } cases[] = {
      {" 0 and more", "Select PhysicalDevice from config file: 0", kYes},
      {"1", "Invaild PhysicalDevice index from config file: 1\n", kYes},
      {"-3", "Invaild PhysicalDevice index from config file: -3", kYes},
      {"", "Invaild PhysicalDevice index from config file: 2147483647", kYes},
      {"first", "Invaild PhysicalDevice index from config file: 2147483647", kYes},
      {"-9", "disable vulkan from config file: -9", kNo},
      {"-10", "disable vulkan from config file: -10", kNo},
      {"-99999999999", "disable vulkan from config file: -10", kNo},
  };
  for (const auto& c : cases) {
    WriteDeviceFile(c.text);
    EXPECT_THAT(Output(), AllOf(HasSubstr(c.line), HasSubstr(c.answer))) << c.text;
  }
  // The file of the last row is still there: once disabled, the runtime must not even be
  // initialised.
  EXPECT_THAT(Output(), Not(HasSubstr("vulkan runtime init")));
  EXPECT_THAT(Output({PROBE_PROGRAM, "status"}), AllOf(HasSubstr("first=-60"), HasSubstr(kNo)));
}

TEST_F(Probe, DeviceFileIsBelowTheHomeFolderByDefault) {
  WriteDeviceFile("-10", ".local/share");
  EXPECT_THAT(Output({"-u", "XDG_DATA_HOME", "HOME=" + data_home_.path(), PROBE_PROGRAM}),
              HasSubstr(kNo));
}

TEST_F(Probe, MissingLoaderMeansNo) {
  // The dynamic linker finds this empty file first through LD_LIBRARY_PATH, and it is no library
  // that could be loaded.
  support::WriteFile(data_home_ / "libvulkan.so.1", "");
  EXPECT_THAT(Output({"LD_LIBRARY_PATH=" + data_home_.path(), PROBE_PROGRAM}),
              AllOf(HasSubstr("vulkan runtime init error\n"),
                    HasSubstr("hqc: vulkan runtime init fail"), HasSubstr(kNo)));
}

TEST_F(Probe, DeviceThatIsStillHeldIsReleasedAtExit) {
  // The validation layer reports objects that outlive their device or instance, so a missed
  // release would show in the output.
  EXPECT_THAT(Output({"VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
                      "XDG_CACHE_HOME=" + data_home_.path(), PROBE_PROGRAM}),
              AllOf(HasSubstr(kYes), Not(HasSubstr("Validation Error"))));
}

TEST_F(Probe, ForcedAnswerHolds) {
  vulkan_feature::ForceDisableVulkan();
  EXPECT_FALSE(vulkan_feature::VulkanSupport());
  // The message is about support and not about the handles, so the forced answer is consulted
  // before they are looked up.
  EXPECT_THAT(vulkan_feature::CheckVulkanGlShareStep1(0, 1),
              IsStatus(kVulkanError, "!VulkanSupportGlShare()"));
  vulkan_feature::ForceEnableVulkan();
  EXPECT_TRUE(IsOk(vulkan_feature::VulkanSupportStatus()));
  EXPECT_EQ(vulkan_feature::VulkanSupportYCrCbSampler(),
            device_->IsDeviceExtensionSupported(VK_KHR_SAMPLER_YCBCR_CONVERSION_EXTENSION_NAME));
}

TEST_F(Probe, QueriesFallBackWithoutADevice) {
  int width = -1, height = -1;
  EXPECT_EQ(CheckLinearTilingSupport(VK_FORMAT_R32G32_SFLOAT).image_tiling, VK_IMAGE_TILING_LINEAR);
  EXPECT_FALSE(CheckLinearTilingSupport(VK_FORMAT_R8G8B8_UNORM).support);
  // 185 is one past the last format of the core block, and the others lie far beyond.
  for (const int no_format : {185, 99999, INT_MAX}) {
    EXPECT_FALSE(CheckLinearTilingSupport(VkFormat(no_format)).support) << no_format;
  }
  vulkan_feature::VulkanMaxImageSize(&width, &height);
  // Vulkan guarantees 4096 as the least maximum for a two-dimensional image.
  EXPECT_GE(std::min(width, height), 4096);
  int only = -1;
  vulkan_feature::VulkanMaxImageSize(&only, nullptr);
  EXPECT_EQ(only, width);
  only = -1;
  vulkan_feature::VulkanMaxImageSize(nullptr, &only);
  EXPECT_EQ(only, height);

  // The file has to exist before the release, since the next query makes a new device and meets it
  // then. Afterwards width must keep its -1, which shows that a failed query leaves the outputs
  // alone.
  WriteDeviceFile("-9");
  vulkan_feature::ReleaseVulkan();
  width = -1;
  vulkan_feature::VulkanMaxImageSize(&width, &height);
  EXPECT_EQ(width, -1);
  EXPECT_FALSE(CheckLinearTilingSupport(VK_FORMAT_R32G32_SFLOAT).support);
  EXPECT_THAT(vulkan_feature::VulkanTest(), IsStatus(kVulkanError, "!device"));
}

TEST(CudaProbe, SeesADevice) {
  support::UseCudaDevice();
  EXPECT_TRUE(cuda_feature::CudaSupport());
}

}  // namespace
}  // namespace hqc
