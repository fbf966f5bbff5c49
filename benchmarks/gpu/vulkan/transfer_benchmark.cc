// Direct transfers of a 4K picture, beside a plain copy of the same matrix.
#include <opencv2/core.hpp>

#include "base/log.h"
#include "gpu/vulkan/resource/vulkan_texture.h"
#include "support/compare.h"

namespace {

const cv::Size k4K(3840, 2160);

template <typename Transfer>
void CompareWithCopy(benchmark::State& state, Transfer transfer) {
  const auto device = hqc::VulkanDevice::DefaultDevice();
  CHECK(device) << "no Vulkan device";
  hqc::VulkanTexture texture(device);
  CHECK(texture
            .CreateTexture2D(VK_FORMAT_R8G8B8A8_UNORM, k4K.width, k4K.height,
                             VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_TILING_LINEAR,
                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_IMAGE_LAYOUT_PREINITIALIZED,
                             VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE)
            .ok());
  // Every page is touched beforehand, and neither side warms a cache for the other.
  cv::Mat image(k4K, CV_8UC4, cv::Scalar::all(1));
  const cv::Mat original = image.clone();
  cv::Mat copy = image.clone();
  CHECK(texture.Upload(image, false, true).ok());
  support::Compare(
      state, [&] { CHECK(transfer(texture, image).ok()); }, [&] { original.copyTo(copy); });
}

void Upload4K(benchmark::State& state) {
  CompareWithCopy(state,
                  [](auto& texture, cv::Mat& image) { return texture.Upload(image, false, true); });
}
BENCHMARK(Upload4K)->Unit(benchmark::kMillisecond);

void Download4K(benchmark::State& state) {
  CompareWithCopy(state, [](auto& texture, cv::Mat& image) { return texture.Download(image); });
}
BENCHMARK(Download4K)->Unit(benchmark::kMillisecond);

}  // namespace
