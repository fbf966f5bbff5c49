#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "gpu/vulkan/device/vulkan_device.h"
#include "support/files.h"

namespace support {

// The loader unloads lavapipe and the validation layer with each instance. That is slow, and the
// sanitizers can neither see the statics of an unloaded library nor name it: a test that reaches
// Vulkan through the SDK's own default device keeps both loaded from then on.
void KeepLayerAndDriverLoaded();

// Gives a test a new default device, on lavapipe and under the Khronos validation layer with its
// synchronisation checks. Every validation error fails the test, a leaked object included, and so
// does a machine without the driver or the layer. The user's device file is out of sight.
class VulkanTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir data_home_;  // Stands for $XDG_DATA_HOME.
  std::shared_ptr<hqc::VulkanDevice> device_;
};

// Puts another function behind one of the entry points while it lives:
//   const ScopedEntryPoint lost(hqc::vkQueueSubmit, [](auto...) { return VK_ERROR_DEVICE_LOST; });
template <typename Pointer>
class ScopedEntryPoint {
 public:
  ScopedEntryPoint(Pointer& entry_point, std::type_identity_t<Pointer> replacement)
      : entry_point_(entry_point), original_(std::exchange(entry_point, replacement)) {}
  ScopedEntryPoint(const ScopedEntryPoint&) = delete;
  ScopedEntryPoint& operator=(const ScopedEntryPoint&) = delete;
  ~ScopedEntryPoint() { entry_point_ = original_; }

 private:
  Pointer& entry_point_;
  Pointer original_;
};

// For EXPECT_TRUE and ASSERT_TRUE: shows the status that is not ok.
inline testing::AssertionResult IsOk(const hqc::Status& status) {
  return status.ok() ? testing::AssertionSuccess() : testing::AssertionFailure() << status;
}

}  // namespace support
