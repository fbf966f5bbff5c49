// Kernels run from end to end.
#include <thread>

#include "affine.comp.h"
#include "fixture.h"
#include "gpu/vulkan/feature/vulkan_feature.h"

namespace hqc {
namespace {

using Pipeline = std::shared_ptr<VulkanComputePipeline>;

// Makes what a copy wrote visible to the kernel, which reads the data and writes over it; the next
// constant serves the way back.
constexpr VulkanImageBarrierInfo kCopyToKernel{
    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
constexpr VulkanImageBarrierInfo kKernelToCopy{
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
    VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT};

// Samples the input at a shift, in pixels, from each texel's centre.
constexpr char kShiftKernel[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform texture2D source;
layout(binding = 1) uniform sampler samp;
layout(binding = 2, rgba8) uniform writeonly image2D target;
layout(push_constant) uniform Parameters { vec2 shift; };
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(target)))) return;
  imageStore(target, p, textureLod(sampler2D(source, samp), vec2(p) + 0.5 + shift, 0.0));
})";

// Computes on the host what the affine kernel should give. With a scale of 3, the value 5 at x =
// 2, y = 1 becomes 15 + 2 + 1000 = 1017. The position is part of the sum so that misplaced cells
// show up.
cv::Mat Affine(const cv::Mat& input, int scale) {
  cv::Mat_<int> result = input.clone();
  for (int y = 0; y < result.rows; ++y) {
    for (int x = 0; x < result.cols; ++x) result(y, x) = result(y, x) * scale + x + 1000 * y;
  }
  return result;
}

// The image moved by whole pixels towards the top left, its edges repeated.
cv::Mat Shifted(const cv::Mat& image, int x, int y) {
  cv::Mat padded, result;
  // The test images are views into larger matrices. Without BORDER_ISOLATED OpenCV would take the
  // neighbouring pixels of the parent instead of repeating the edge.
  cv::copyMakeBorder(image, padded, 0, y, 0, x, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
  // Doubles, so that the weighted sums made from these images keep their fractions.
  padded(cv::Rect({x, y}, image.size())).convertTo(result, CV_64F);
  return result;
}

class Kernel : public Fixture {
 protected:
  // The buffer is both input and output, and the pipeline shares ownership of it. Work group size
  // and push constant range are set ahead of Create, which builds the pipeline from them.
  Pipeline AffinePipeline(std::shared_ptr<VulkanBuffer> grid) {
    auto pipeline = std::make_shared<VulkanComputePipeline>(device_);
    pipeline->SetBuffer(0, std::move(grid));
    // Width, height and scale, in the layout that RecordAffine pushes.
    pipeline->SetPushConstantRange(3 * sizeof(int), 0);
    pipeline->local_size_x = 16;
    pipeline->local_size_y = 4;
    pipeline->update_after_bind = true;
    EXPECT_TRUE(IsOk(pipeline->Create(kAffineKernel, std::size(kAffineKernel))));
    return pipeline;
  }

  // The size fills bytes 0 to 7 and the scale bytes 8 to 11. The dispatch is given in invocations
  // and not in groups: with groups of 16 by 4, covering 101 by 37 takes 7 by 10 of them.
  static void RecordAffine(VulkanCommandBuffer& commands, const Pipeline& pipeline, int scale) {
    commands.BindPipeline(pipeline);
    commands.PushConstants(&kSize, sizeof(kSize), 0);
    commands.PushConstants(&scale, sizeof(scale), sizeof(kSize));
    commands.DispatchInvocations(kSize.width, kSize.height);
  }

  // Each of two recordings on one command buffer is submitted with `rounds` different inputs.
  void ExpectStagedAffineRuns(int first_scale, int rounds) {
    const auto grid = HostBuffer(kSize.area() * sizeof(int));
    ASSERT_TRUE(IsOk(grid->CreateUploadStageBuffer()));
    ASSERT_TRUE(IsOk(grid->CreateDownloadStageBuffer()));
    VulkanCommandBuffer commands(device_);
    ASSERT_TRUE(IsOk(commands.Create()));
    // The second pass records over the first on the same command buffer, which is allowed because
    // the last submission has finished by then. The opposite sign makes a leftover of the old
    // recording visible.
    for (const int scale : {first_scale, -first_scale}) {
      ASSERT_TRUE(IsOk(commands.Begin()));
      // The order is copy in, barrier, kernel, barrier, copy out. Without the barriers the kernel
      // could read before the upload copy has landed, and the download could fetch values from
      // before the kernel.
      grid->CopyFromStageBuffer(commands.handle());
      commands.BufferMemoryBarrier(grid, kCopyToKernel);
      // The pipeline is a temporary, so from here on the command buffer alone keeps it alive for
      // all the rounds.
      RecordAffine(commands, AffinePipeline(grid), scale);
      commands.MemoryBarrier(kKernelToCopy);
      grid->CopyToStageBuffer(commands.handle());
      ASSERT_EQ(commands.End(), VK_SUCCESS);
      for (int round = 0; round < rounds; ++round) {
        const cv::Mat input = RandomImage(CV_32SC1);
        cv::Mat output(kSize, CV_32SC1);
        // Odd rounds wait inside Submit and even ones through a separate Wait, so both ways are
        // covered.
        const bool wait = round % 2;
        // The recording refers to the buffers and not to their contents, so a new input needs no
        // new recording.
        ASSERT_TRUE(IsOk(grid->Upload(input)));
        ASSERT_TRUE(IsOk(commands.Submit(wait)));
        ASSERT_TRUE(wait || commands.Wait() == VK_SUCCESS);
        ASSERT_TRUE(IsOk(grid->Download(output)));
        ASSERT_EQ(MaxDifference(output, Affine(input, scale)), 0) << "round " << round;
      }
    }
  }

  // Bindings 0, 1 and 2 are those of kShiftKernel, set in another order on purpose of none: the
  // number decides. The pipeline is returned before Create so that the caller can choose the code
  // and still change the group size.
  Pipeline SamplingPipeline(std::shared_ptr<VulkanTexture> source,
                            std::shared_ptr<VulkanTexture> target, VkFilter filter) {
    auto sampler = std::make_shared<VulkanSampler>(device_);
    // VK_TRUE selects unnormalized coordinates, which lets the kernel address the image in pixels.
    EXPECT_TRUE(IsOk(sampler->Create(filter, filter, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_TRUE,
                                     VK_DESCRIPTOR_TYPE_SAMPLER)));
    auto pipeline = std::make_shared<VulkanComputePipeline>(device_);
    pipeline->SetTexture(2, std::move(target));
    pipeline->SetSampler(1, std::move(sampler));
    // The type is given because a staged texture is made as a storage image, while the kernel
    // samples this one.
    pipeline->SetTexture(0, std::move(source), VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    pipeline->SetPushConstantRange(sizeof(cv::Vec2f), 0);
    pipeline->local_size_x = pipeline->local_size_y = 8;
    return pipeline;
  }
};

TEST_F(Kernel, WorkGroupBeyondTheDeviceIsRefused) {
  const VkPhysicalDeviceLimits& limits = device_->properties().limits;
  const uint32_t side = limits.maxComputeWorkGroupSize[0];
  // The sides are tried at and just past their limits. 64 by 64 is within the 128 that Vulkan
  // guarantees per side, so it is refused for its product of 4096 invocations, while 32 by 32 with
  // 1024 is taken; the device used must have its limit between the two. A side of 0 is accepted as
  // well.
  const struct {
    uint32_t x, y;
    bool taken;
  } cases[] = {
      {side, 1, true}, {side + 1, 1, false}, {1, limits.maxComputeWorkGroupSize[1] + 1, false},
      {64, 64, false}, {32, 32, true},       {16, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " by " << c.y);
    auto pipeline = std::make_shared<VulkanComputePipeline>(device_);
    pipeline->SetBuffer(0, HostBuffer(64));
    pipeline->SetPushConstantRange(3 * sizeof(int), 0);
    pipeline->local_size_x = c.x;
    pipeline->local_size_y = c.y;
    const Status status = pipeline->Create(kAffineKernel, std::size(kAffineKernel));
    if (c.taken) {
      EXPECT_TRUE(IsOk(status));
    } else {
      EXPECT_THAT(status, IsStatus(kInvalidParam, "work group beyond the device's limits"));
    }
  }
}

// Damaged or cut code never reaches the driver, for which it is undefined (one here asked for
// 28 GiB): it is refused, and the pipeline can still be made from sound code.
TEST_F(Kernel, DamagedCodeIsRefusedBeforeTheDriver) {
  const std::vector<uint32_t> sound(std::begin(kAffineKernel), std::end(kAffineKernel));
  // Works on a fresh copy, so one kind of damage does not carry over into the next.
  const auto damaged = [&](auto damage) {
    std::vector<uint32_t> code = sound;
    damage(code);
    return code;
  };
  // The SPIR-V header takes five words, so code[5] opens the first instruction, with its length in
  // the upper 16 bits. Clearing them gives a length of 0, at which a reader would never advance;
  // setting them gives 65535 words.
  const struct {
    const char* what;
    std::vector<uint32_t> code;
  } cases[] = {
      {"cut in half", std::vector<uint32_t>(sound.begin(), sound.begin() + sound.size() / 2)},
      {"only the header", std::vector<uint32_t>(sound.begin(), sound.begin() + 5)},
      {"no magic number", damaged([](auto& code) { code[0] = 0; })},
      {"an instruction of no words", damaged([](auto& code) { code[5] &= 0xFFFF; })},
      {"an instruction longer than the code", damaged([](auto& code) { code[5] |= 0xFFFF0000; })},
  };
  int created = 0;
  static const auto create_module = vkCreateShaderModule;
  // The hook cannot capture, so it reaches the local counter through this static pointer. It is
  // assigned separately because a static initialiser runs only once, even if the test is repeated.
  static int* count = nullptr;
  count = &created;
  const ScopedEntryPoint spy(vkCreateShaderModule, [](VkDevice device, auto... rest) {
    ++*count;
    return create_module(device, rest...);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pipeline = std::make_shared<VulkanComputePipeline>(device_);
    pipeline->SetBuffer(0, HostBuffer(64));
    pipeline->SetPushConstantRange(3 * sizeof(int), 0);
    EXPECT_THAT(pipeline->Create(c.code.data(), static_cast<uint32_t>(c.code.size())),
                IsStatus(kInvalidParam, "the code is not valid SPIR-V"));
    // Checked before the sound code is tried, since that attempt does reach the driver and raises
    // the count.
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(IsOk(pipeline->Create(sound.data(), static_cast<uint32_t>(sound.size()))));
    // Clears the call just counted, so the next row starts from 0 again.
    created = 0;
  }
}

TEST_F(Kernel, RecordingIsSubmittedAgainAndAgain) { ExpectStagedAffineRuns(3, 100); }

TEST_F(Kernel, FourThreadsSubmitAtOnce) {
  // A jthread joins when it is destroyed, so the vector waits for all four before the test ends
  // and the fixture goes away. The threads share device_, but each has its own buffer, pipelines
  // and command buffer.
  std::vector<std::jthread> threads;
  for (int scale = 2; scale < 6; ++scale)
    threads.emplace_back([this, scale] { ExpectStagedAffineRuns(scale, 25); });
}

TEST_F(Kernel, SamplersInterpolateAsTheirFilterSays) {
  const auto source = StagedTexture(CV_8UC4), target = StagedTexture(CV_8UC4);
  // The centre of texel 0 lands at 0.5 + 1.25 = 1.75 across and 0.5 + 0.75 = 1.25 down. Nearest
  // therefore takes texel (1, 1). Linear mixes columns 1 and 2 as 0.75 to 0.25, and rows 0 and 1
  // as 0.25 to 0.75.
  const cv::Vec2f shift(1.25f, 0.75f);
  for (const VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
    const auto pipeline = SamplingPipeline(source, target, filter);
    ASSERT_TRUE(IsOk(pipeline->Create(kShiftKernel)));
    VulkanCommandBuffer commands(device_);
    ASSERT_TRUE(commands.Create().ok() && commands.Begin().ok());
    source->CopyFromStageBuffer(commands.handle());
    commands.BindPipeline(pipeline);
    commands.PushConstants(&shift, sizeof(shift), 0);
    // 13 by 5 groups of 8 by 8 cover 104 by 40 pixels; the kernel returns early for those outside
    // the 101 by 37 image.
    commands.Dispatch(13, 5);
    target->CopyToStageBuffer(commands.handle());
    ASSERT_EQ(commands.End(), VK_SUCCESS);

    for (int round = 0; round < 3; ++round) {
      const cv::Mat image = RandomImage(CV_8UC4);
      ASSERT_TRUE(IsOk(source->Upload(image, false, true)));
      ASSERT_TRUE(IsOk(commands.Submit(true)));
      // A shift of 0 moves nothing and serves to convert the result to doubles.
      const cv::Mat result = Shifted(Downloaded(*target, CV_8UC4), 0, 0);
      if (filter == VK_FILTER_NEAREST) {
        EXPECT_EQ(MaxDifference(result, Shifted(image, 1, 1)), 0);
      } else {
        const auto row = [&](int y) -> cv::Mat {
          return 0.75 * Shifted(image, 1, y) + 0.25 * Shifted(image, 2, y);
        };
        // The allowance of 2 is for the limited precision of the filter weights and the rounding
        // to 8 bits.
        EXPECT_LE(MaxDifference(result, 0.25 * row(0) + 0.75 * row(1)), 2);
      }
    }
  }
}

TEST_F(Kernel, SamplersRefuseWhatVulkanForbids) {
  constexpr auto kNearest = VK_FILTER_NEAREST, kLinear = VK_FILTER_LINEAR;
  constexpr auto kEdge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  constexpr auto kBorder = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  constexpr auto kSampler = VK_DESCRIPTOR_TYPE_SAMPLER;
  // With unnormalized coordinates both filters must agree and the address mode must clamp; with
  // normalized ones mixed filters and repeating modes are fine. The casts make values outside the
  // enumerations, which have to be refused before they reach the driver.
  const struct {
    VkFilter min, mag;
    VkSamplerAddressMode address;
    VkBool32 unnormalized;
    VkDescriptorType type;
    const char* refusal;  // Null where the sampler is made.
  } cases[] = {
      {kNearest, kLinear, VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_FALSE, kSampler, nullptr},
      {kLinear, kLinear, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_FALSE, kSampler, nullptr},
      {kLinear, kLinear, kBorder, VK_TRUE, kSampler, nullptr},
      {kNearest, kNearest, kEdge, VK_TRUE, kSampler, nullptr},
      {kNearest, kLinear, kEdge, VK_TRUE, kSampler,
       "unnormalized coordinates need one filter and a clamping address mode"},
      {kLinear, kLinear, VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_TRUE, kSampler,
       "unnormalized coordinates need one filter and a clamping address mode"},
      {VkFilter(7), kNearest, kEdge, VK_FALSE, kSampler, "unknown filter"},
      {kNearest, VK_FILTER_CUBIC_EXT, kEdge, VK_FALSE, kSampler, "unknown filter"},
      {kNearest, kNearest, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_FALSE, kSampler,
       "unknown address mode"},
      {kNearest, kNearest, VkSamplerAddressMode(5), VK_FALSE, kSampler, "unknown address mode"},
      {kNearest, kNearest, kEdge, VK_FALSE, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
       "descriptor_type != SAMPLER"},
      {kNearest, kNearest, kEdge, VK_FALSE, VkDescriptorType(99), "descriptor_type != SAMPLER"},
  };
  const support::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << " " << c.mag << " " << c.address << " "
                                    << c.unnormalized << " " << c.type);
    VulkanSampler sampler(device_);
    const Status status = sampler.Create(c.min, c.mag, c.address, c.unnormalized, c.type);
    if (c.refusal) {
      EXPECT_THAT(status, IsStatus(kInvalidParam, c.refusal));
      // A refused sampler must not be left with a handle that a descriptor could pick up.
      EXPECT_EQ(sampler.descriptor_info().sampler, VK_NULL_HANDLE);
    } else {
      EXPECT_TRUE(IsOk(status));
      EXPECT_NE(sampler.descriptor_info().sampler, VK_NULL_HANDLE);
    }
  }
}

TEST_F(Kernel, SelfTestKernelCopiesExactly) {
  // Static so that the hook, which has no captures, can fill it.
  static std::vector<uint8_t> code;
  static const auto create_module = vkCreateShaderModule;
  {
    const ScopedEntryPoint spy(vkCreateShaderModule, [](VkDevice device, auto* info, auto... rest) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(info->pCode);
      // Copies the code, as the caller need not keep it after the call. codeSize counts bytes,
      // which is why the vector holds bytes.
      code.assign(bytes, bytes + info->codeSize);
      return create_module(device, info, rest...);
    });
    // Run for its side effect: the self-test passes its kernel to vkCreateShaderModule, where the
    // hook keeps a copy.
    ASSERT_TRUE(IsOk(vulkan_feature::VulkanTest()));
  }
  const cv::Mat image = RandomImage(CV_8UC4);
  const auto source = LinearTexture(CV_8UC4), target = StagedTexture(CV_8UC4);
  ASSERT_TRUE(IsOk(source->Upload(image, false, true)));
  const auto pipeline = SamplingPipeline(source, target, VK_FILTER_NEAREST);
  // Replaces the 8 by 8 from the helper, which has to happen before Create.
  pipeline->local_size_x = pipeline->local_size_y = 16;
  ASSERT_TRUE(IsOk(pipeline->Create(code.data(), code.size())));
  Execute([&](auto& commands) {
    // The host wrote the pixels straight into the linear image, so the kernel needs this barrier
    // to see them.
    commands.ImageMemoryBarrier(source, kHostWriteToShaderRead);
    commands.BindPipeline(pipeline);
    commands.DispatchInvocations(kSize.width, kSize.height);
    target->CopyToStageBuffer(commands.handle());
  });
  EXPECT_EQ(MaxDifference(Downloaded(*target, CV_8UC4), image), 0);
}

TEST_F(Kernel, ReplacedResourceTakesEffectWithTheUpdate) {
  const cv::Mat input = RandomImage(CV_32SC1);
  auto first = HostBuffer(kSize.area() * sizeof(int));
  const auto second = HostBuffer(first->size());
  ASSERT_TRUE(IsOk(second->Upload(input)));
  const auto pipeline = AffinePipeline(first);
  // Setting the buffer on a finished pipeline is not enough by itself; the descriptor set changes
  // with the update below.
  pipeline->SetBuffer(0, second);
  ASSERT_TRUE(IsOk(pipeline->UpdateDescriptorSet()));
  // One owner left means that the pipeline has let go of the buffer it no longer uses.
  EXPECT_EQ(first.use_count(), 1);

  Execute([&](auto& commands) { RecordAffine(commands, pipeline, 7); });
  cv::Mat output(kSize, CV_32SC1);
  ASSERT_TRUE(IsOk(second->Download(output)));
  EXPECT_EQ(MaxDifference(output, Affine(input, 7)), 0);
}

TEST_F(Kernel, EveryBoundPipelineLivesUntilTheRecordingIsDiscarded) {
  const auto grid = HostBuffer(kSize.area() * sizeof(int));
  const cv::Mat input = RandomImage(CV_32SC1);
  ASSERT_TRUE(IsOk(grid->Upload(input)));
  VulkanCommandBuffer commands(device_);
  ASSERT_TRUE(commands.Create().ok() && commands.Begin().ok());
  RecordAffine(commands, AffinePipeline(grid), 2);
  // The second run reads what the first wrote to the same buffer, so it must not start earlier.
  commands.MemoryBarrier(kDiscardToGeneral);
  RecordAffine(commands, AffinePipeline(grid), 5);
  ASSERT_EQ(commands.End(), VK_SUCCESS);
  ASSERT_TRUE(IsOk(commands.Submit(true)));

  cv::Mat output(kSize, CV_32SC1);
  ASSERT_TRUE(IsOk(grid->Download(output)));
  EXPECT_EQ(MaxDifference(output, Affine(Affine(input, 2), 5)), 0);
  // The three owners are this test and the two pipelines, whose own pointers were temporaries. The
  // command buffer holds on to both even after the work is done, until Reset.
  EXPECT_EQ(grid.use_count(), 3);
  ASSERT_TRUE(IsOk(commands.Reset()));
  EXPECT_EQ(grid.use_count(), 1);
}

TEST_F(Kernel, ArrayBindsItsElementsInOrder) {
  VulkanComputePipeline::Array<VulkanBuffer> buffers;
  // The kernel subtracts the second cell from the first, so swapped elements would give -7 instead
  // of 7.
  for (const int value : {10, 3, 0}) {
    buffers.push_back(HostBuffer(sizeof(value)));
    ASSERT_TRUE(IsOk(buffers.back()->Upload(&value, sizeof(value))));
  }
  const auto pipeline = std::make_shared<VulkanComputePipeline>(device_);
  pipeline->SetArray(4, buffers);
  ASSERT_TRUE(IsOk(pipeline->Create(R"(#version 450
      layout(binding = 4) buffer Cell { int value; } cells[3];
      void main() { cells[2].value = cells[0].value - cells[1].value; })")));
  Execute([&](auto& commands) {
    commands.BindPipeline(pipeline);
    commands.Dispatch(1, 1);
  });
  int difference = 0;
  ASSERT_TRUE(IsOk(buffers[2]->Download(&difference, sizeof(difference))));
  EXPECT_EQ(difference, 7);
}

}  // namespace
}  // namespace hqc
