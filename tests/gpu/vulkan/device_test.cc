/*
 * Checks the Vulkan device wrapper, with ranking and version text tested on plain data and the
 * rest on real devices. A device is built in the order CreateInstance, PickPhysicalDevice,
 * CreateLogicalDevice, and several tests stop between these steps to see what is refused. To play
 * a failing or a richer driver, a test swaps a global entry point through ScopedEntryPoint, whose
 * replacement holds until that object leaves its scope. Tests that need no special state use
 * device_ from the fixture.
 */
#include "fixture.h"

namespace hqc {
namespace {

using Device = Fixture;

constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;

// Sizes come in GiB and become bytes by the shift, so 2 turns into 2147483648. Heap 0 carries no
// flag and stands for shared memory; heap 1 is the device-local one that the ranking should weigh.
PhysicalDevice Gpu(VkPhysicalDeviceType type, VkDeviceSize local_gib, VkDeviceSize shared_gib = 0) {
  return {
      .properties = {.deviceType = type},
      .memory_properties = {.memoryHeapCount = 2,
                            .memoryHeaps = {{shared_gib << 30, 0},
                                            {local_gib << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}}}};
}

TEST(DeviceRanking, DiscreteFirstThenLocalMemory) {
  // Pairs a list of devices with the index expected to win. In the second row 32 GiB of shared
  // memory does not help the 4 GiB card, and of the two equal 8 GiB cards the earlier one wins. In
  // the last row neither device is discrete, and index 0 is expected although the other has more
  // local memory.
  const std::pair<std::vector<PhysicalDevice>, size_t> cases[] = {
      {{Gpu(kIntegrated, 2), Gpu(kDiscrete, 1)}, 1},
      {{Gpu(kDiscrete, 4, 32), Gpu(kDiscrete, 8), Gpu(kDiscrete, 8)}, 1},
      {{Gpu(kDiscrete, 1), Gpu(kIntegrated, 16)}, 0},
      {{Gpu(kCpu, 2), Gpu(kIntegrated, 16)}, 0},
  };
  for (const auto& [devices, best] : cases) EXPECT_EQ(BestPhysicalDevice(devices), best);
}

TEST(DriverVersion, NvidiaPacksItDifferently) {
  // Nvidia uses fields of 10, 8, 8 and 6 bits. The first operand is unsigned because 535 << 22 is
  // 2243952640, more than a signed int holds.
  const uint32_t version = 535u << 22 | 104 << 14 | 5 << 6 | 1;
  EXPECT_EQ(DriverVersionString({.driverVersion = version, .vendorID = kVendorNvidia}),
            "535.104.5.1");
  // Other vendors follow Vulkan's own packing, with the major number from bit 22 and the minor
  // from bit 12: 8388841 is 2 * 4194304 + 233, hence 2.0.233.
  EXPECT_EQ(DriverVersionString({.driverVersion = 8388841, .vendorID = kVendorAmd}), "2.0.233");
}

TEST_F(Device, DefaultIsSharedAndRetriedAfterAFailure) {
  EXPECT_EQ(VulkanDevice::DefaultDevice(), device_);
  EXPECT_EQ(device_->name(), "default");
  // Without this release the next call would hand out the device that already exists, and the
  // failing entry point would not be reached.
  VulkanDevice::ReleaseDefaultDevice();
  {
    const ScopedEntryPoint failing(vkCreateDevice,
                                   [](auto...) { return VK_ERROR_INITIALIZATION_FAILED; });
    EXPECT_FALSE(VulkanDevice::DefaultDevice());
  }
  // The real vkCreateDevice is back here. A remembered failure would give null, and Ne(device_)
  // rules out that the earlier device is handed out again.
  EXPECT_THAT(VulkanDevice::DefaultDevice(),
              testing::AllOf(testing::NotNull(), testing::Ne(device_)));
}

TEST_F(Device, CreationNamesWhatTheMachineLacks) {
  VulkanDevice device;
  // vkCreateDevice is an instance-level command, so there is no address for it before
  // CreateInstance.
  EXPECT_EQ(device.GetInstanceProcAddr("vkCreateDevice"), nullptr);
  ASSERT_TRUE(IsOk(device.CreateInstance()));
  {
    // The enumeration itself succeeds and reports nothing, which is a different path from a driver
    // error.
    const ScopedEntryPoint none(vkEnumeratePhysicalDevices, [](VkInstance, uint32_t* count, auto) {
      *count = 0;
      return VK_SUCCESS;
    });
    EXPECT_THAT(device.PickPhysicalDevice(), IsStatus(kVulkanError, "num_GPUs < 1"));
  }
  // The same object is used on: an empty enumeration must not spoil a later pick.
  ASSERT_TRUE(IsOk(device.PickPhysicalDevice()));
  // Stays in place to the end of the test, so the search for a compute queue sees no families at
  // all.
  const ScopedEntryPoint none(vkGetPhysicalDeviceQueueFamilyProperties,
                              [](VkPhysicalDevice, uint32_t* count, auto) { *count = 0; });
  EXPECT_THAT(device.CreateLogicalDevice(), IsStatus(kVulkanError, "cann't find compute queue"));
  EXPECT_FALSE(device.IsDeviceExtensionSupported(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME));
}

// Poses as a driver that has a queue priority it won't grant, and update-after-bind for storage
// buffers.
TEST_F(Device, TakesWhatARicherDriverGrants) {
  // Static, because the replacements below are lambdas without captures and can reach only
  // statics. It is also read before the hook is installed; read later, it would be the hook itself
  // and call itself without end.
  static const auto create_device = vkCreateDevice;
  static VkPhysicalDeviceDescriptorIndexingFeatures enabled;
  // Vulkan callers ask twice, first with a null list for the count and then with room for the
  // entries, so the list is filled only when there is one.
  const ScopedEntryPoint extensions(vkEnumerateDeviceExtensionProperties,
                                    [](auto, auto, uint32_t* count, VkExtensionProperties* list) {
                                      *count = 2;
                                      if (list) list[0] = {VK_EXT_GLOBAL_PRIORITY_EXTENSION_NAME};
                                      if (list)
                                        list[1] = {VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME};
                                      return VK_SUCCESS;
                                    });
  const ScopedEntryPoint create(vkCreateDevice,
                                [](auto physical, const VkDeviceCreateInfo* info, auto... rest) {
                                  // A chain on the queue info is the request for a priority.
                                  // Refusing it means that CreateLogicalDevice succeeds below only
                                  // if it tries again without that request.
                                  if (info->pQueueCreateInfos->pNext)
                                    return VK_ERROR_NOT_PERMITTED_EXT;
                                  // Relies on the descriptor indexing features standing first in
                                  // the chain of the device info.
                                  enabled = *static_cast<const decltype(enabled)*>(info->pNext);
                                  // The real driver gets a copy without the chain and the
                                  // extensions, since it may have neither of those announced
                                  // above.
                                  VkDeviceCreateInfo plain = *info;
                                  plain.pNext = nullptr;
                                  plain.enabledExtensionCount = 0;
                                  return create_device(physical, &plain, rest...);
                                });
  VulkanDevice device;
  ASSERT_TRUE(device.CreateInstance().ok() && device.PickPhysicalDevice().ok());
  // Offers two features although the wrapper is expected to take one, so that enabling whatever is
  // on offer would be noticed below.
  const ScopedEntryPoint features(vkGetPhysicalDeviceFeatures2KHR,
                                  [](auto, VkPhysicalDeviceFeatures2* all) {
                                    auto& offered = *static_cast<decltype(enabled)*>(all->pNext);
                                    offered.descriptorBindingStorageBufferUpdateAfterBind =
                                        offered.runtimeDescriptorArray = VK_TRUE;
                                  });
  ASSERT_TRUE(IsOk(device.CreateLogicalDevice()));
  EXPECT_TRUE(enabled.descriptorBindingStorageBufferUpdateAfterBind);
  // Offered but not requested: the wrapper has to pick the features it uses and not pass the whole
  // offer on.
  EXPECT_FALSE(enabled.runtimeDescriptorArray);
  EXPECT_TRUE(device.IsUpdateAfterBindEnabled(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER));
  EXPECT_FALSE(device.IsUpdateAfterBindEnabled(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE));
}

TEST_F(Device, StepsOutOfOrderAreRefused) {
  constexpr auto kFormat = VK_FORMAT_R8G8B8A8_UNORM;
  // Captures from the start, so that the later check covers both runs of the lambda below.
  const support::LogCapture log;
  VulkanDevice device;
  // Runs once without an instance and once with an instance but no physical device; the answers
  // must be the same. The two Show calls return nothing, so they are judged by the log afterwards.
  const auto expect_no_physical_device = [&] {
    EXPECT_EQ(device.FindQueue(VK_QUEUE_COMPUTE_BIT), -1);
    EXPECT_FALSE(device.IsLinearTilingSampledSupported(kFormat));
    EXPECT_FALSE(device.IsSamplerYcbcrConversionSupported());
    EXPECT_FALSE(device.CheckFormatProperties(kFormat, VK_IMAGE_TILING_OPTIMAL, 0));
    device.ShowDeviceSupportExtensions();
    device.ShowDeviceSupportLayers();
    EXPECT_THAT(device.CreateLogicalDevice(), IsStatus(kUninited, "!physical_device"));
  };
  EXPECT_THAT(device.PickPhysicalDevice(), IsStatus(kUninited, "!instance_"));
  expect_no_physical_device();
  ASSERT_TRUE(IsOk(device.CreateInstance()));
  const VkInstance instance = device.instance();
  // A second call is refused, and the handle from the first must survive it.
  EXPECT_THAT(device.CreateInstance(), IsStatus(kException, "resources is allocated"));
  EXPECT_EQ(device.instance(), instance);
  expect_no_physical_device();
  EXPECT_FALSE(log.Contains("extension name:"));

  // Picking may be repeated as long as no logical device exists. Once there is one, both steps are
  // refused and the handle stays as it was.
  ASSERT_TRUE(IsOk(device.PickPhysicalDevice()));
  ASSERT_TRUE(IsOk(device.PickPhysicalDevice()));
  ASSERT_TRUE(IsOk(device.CreateLogicalDevice()));
  const VkDevice handle = device.handle();
  EXPECT_THAT(device.PickPhysicalDevice(), IsStatus(kException, "resources is allocated"));
  EXPECT_THAT(device.CreateLogicalDevice(), IsStatus(kException, "resources is allocated"));
  EXPECT_EQ(device.handle(), handle);
  EXPECT_EQ(device.FindQueue(VK_QUEUE_COMPUTE_BIT), 0);
  // With a usage of 0 no format feature is required, so the same call that failed without a
  // physical device now passes.
  EXPECT_TRUE(device.CheckFormatProperties(kFormat, VK_IMAGE_TILING_OPTIMAL, 0));
}

TEST_F(Device, HasOneQueue) {
  // Index 0 is the one valid queue; 1 lies just past it and -1 just below. The submit info is null
  // too, yet the message names the queue, so the index has to be checked first.
  for (const int index : {1, -1}) {
    EXPECT_THAT(device_->QueueSubmit(nullptr, VK_NULL_HANDLE, index),
                IsStatus(kInvalidParam, "invalid queue id"));
  }
}

TEST_F(Device, NullArgumentsAreAnsweredWithoutTheDriver) {
  EXPECT_THAT(device_->QueueSubmit(nullptr, VK_NULL_HANDLE, 0),
              IsStatus(kInvalidParam, "nullptr == submit"));
  EXPECT_EQ(device_->GetInstanceProcAddr(nullptr), nullptr);
  EXPECT_EQ(device_->GetDeviceProcAddr(nullptr), nullptr);
  EXPECT_NE(device_->GetDeviceProcAddr("vkQueueSubmit"), nullptr);

  uint32_t major = 0, minor = 0, patch = 0;
  // Each part may be left out by passing null. The three calls collect one part apiece, and
  // packing them again must give the raw version.
  device_->GetDriverVersion(&major, nullptr, nullptr);
  device_->GetDriverVersion(nullptr, &minor, nullptr);
  device_->GetDriverVersion(nullptr, nullptr, &patch);
  device_->GetDriverVersion(nullptr, nullptr, nullptr);
  EXPECT_EQ(VK_MAKE_VERSION(major, minor, patch), device_->DriverVersion());
}

TEST_F(Device, NullHandlesLeaveTheExtensionEntryPoints) {
  const auto features = vkGetPhysicalDeviceFeatures2KHR;
  const auto requirements = vkGetImageMemoryRequirements2KHR;
  // Without these two checks the comparisons at the end could pass with null on both sides.
  ASSERT_NE(features, nullptr);
  ASSERT_NE(requirements, nullptr);
  // Loading for a null handle must leave the global pointers alone, because the other tests in
  // this process call through them.
  LoadVulkanInstanceFunctions(VK_NULL_HANDLE);
  LoadVulkanDeviceFunctions(VK_NULL_HANDLE);
  EXPECT_EQ(LoadVulkanWin32MemoryFunctions(VK_NULL_HANDLE), -1);
  EXPECT_EQ(vkGetPhysicalDeviceFeatures2KHR, features);
  EXPECT_EQ(vkGetImageMemoryRequirements2KHR, requirements);
}

TEST_F(Device, FormatCheckNamesTheFirstMissingFeature) {
  const support::LogCapture log;
  const auto usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  EXPECT_TRUE(
      device_->CheckFormatProperties(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL, usage));
  // The same three-channel format is refused for linear tiling below, so passing here shows that
  // modifier tiling is not judged by the linear features.
  EXPECT_TRUE(device_->CheckFormatProperties(VK_FORMAT_R8G8B8_UNORM,
                                             VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, usage));
  EXPECT_FALSE(
      device_->CheckFormatProperties(VK_FORMAT_R8G8B8_UNORM, VK_IMAGE_TILING_LINEAR, usage));
  // Sampled and storage use are both asked for. EndsWith demands that the sampled feature is the
  // last thing logged, so nothing may be reported after it.
  EXPECT_THAT(
      log.text(),
      testing::EndsWith("hqc: hqc::VulkanDevice::CheckFormatProperties: "
                        "!(props.linearTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)\n"));
}

TEST_F(Device, ReportsExtensionsAndLayers) {
  EXPECT_TRUE(device_->IsInstanceExtensionSupported("VK_KHR_external_memory_capabilities"));
  // A prefix of the name found above; it must not count as a match.
  EXPECT_FALSE(device_->IsInstanceExtensionSupported("VK_KHR_external_memory"));
  EXPECT_TRUE(device_->IsInstanceLayerSupported("VK_LAYER_KHRONOS_validation"));
  EXPECT_NE(device_->GetDeviceProcAddr("vkCmdDispatch"), nullptr);
  EXPECT_EQ(LoadVulkanWin32MemoryFunctions(device_->handle()), -1);
  // Member functions paired with a fragment of what they log. The fragments stop early in the
  // version numbers, so that a newer layer or driver still matches.
  const std::pair<void (VulkanDevice::*)() const, const char*> dumps[] = {
      {&VulkanDevice::ShowInstanceSupportExtensions,
       "extension name:VK_EXT_debug_utils specVersion:"},
      {&VulkanDevice::ShowDeviceSupportExtensions,
       "extension name:VK_KHR_bind_memory2 specVersion:1"},
      {&VulkanDevice::ShowInstanceSupportLayers,
       "layer name:VK_LAYER_KHRONOS_validation specVersion:1."},
      {&VulkanDevice::ShowDeviceSupportLayers, " implementationVersion:1 description:"},
  };
  for (const auto& [show, line] : dumps) {
    // A fresh capture for each dump, so that a line from an earlier one cannot satisfy this check.
    const support::LogCapture log;
    (*device_.*show)();
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  // With the entry point gone the query has to answer no instead of calling through null.
  const ScopedEntryPoint missing(vkGetPhysicalDeviceFeatures2KHR, nullptr);
  EXPECT_FALSE(device_->IsSamplerYcbcrConversionSupported());
}

}  // namespace
}  // namespace hqc
