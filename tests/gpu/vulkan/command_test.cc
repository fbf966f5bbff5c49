// The failures of pipelines and command buffers, and the ordering of submissions.
#include <shaderc/shaderc.h>

#include "fixture.h"
#include "gpu/vulkan/compute/vulkan_shader.h"

namespace hqc {
namespace {

// No local size is declared, so a work group is one invocation. The increment is not atomic: the
// count is exact only when one group runs at a time.
constexpr char kIncrement[] = R"(#version 450
layout(binding = 0) buffer Counter { int count; };
void main() { ++count; })";

// Adds a counting kernel's usual surroundings to the fixture: a counter buffer at binding 0, a
// pipeline around it, and one run whose effect is read back as a number.
class Commands : public Fixture {
 protected:
  // Create() is left to the caller, since the tests first change the binding, the push constant
  // range or the local sizes, or want to see Create() fail.
  std::shared_ptr<VulkanComputePipeline> NewPipeline(std::shared_ptr<VulkanBuffer> counter) {
    auto pipeline = std::make_shared<VulkanComputePipeline>(device_);
    pipeline->SetBuffer(0, std::move(counter));
    return pipeline;
  }

  // A new buffer's contents are undefined, so the count needs a known start.
  std::shared_ptr<VulkanBuffer> ZeroCounter() {
    auto counter = HostBuffer(4);
    const int zero = 0;
    EXPECT_TRUE(IsOk(counter->Upload(&zero, sizeof(zero))));
    return counter;
  }

  // Runs the kernel once and reads the counter back.
  int CountAfterOneRun(const std::shared_ptr<VulkanComputePipeline>& pipeline,
                       VulkanBuffer& counter) {
    // The pipeline is bound before the dispatch; a recording that lacks it is refused.
    Execute([&](auto& commands) {
      commands.BindPipeline(pipeline);
      commands.Dispatch(1, 1);
    });
    // The kernel cannot leave -1 behind when it starts from 0, so a download that wrote nothing
    // stands out.
    int count = -1;
    EXPECT_TRUE(IsOk(counter.Download(&count, sizeof(count))));
    return count;
  }
};

// One pipeline goes through all the failures and is then created after all, so a failed Create()
// must leave nothing behind that blocks the next.
TEST_F(Commands, BadKernelsFailCleanly) {
  const auto pipeline = NewPipeline(HostBuffer(4));
  const uint8_t bytes[4] = {};
  const support::LogCapture log;
  EXPECT_THAT(pipeline->Create(nullptr), IsStatus(kInvalidParam, "nullptr == glsl_code"));
  // A bare nullptr with a size would fit both the byte and the word overload; the cast picks the
  // bytes.
  EXPECT_THAT(pipeline->Create(static_cast<const uint8_t*>(nullptr), 0),
              IsStatus(kInvalidParam, "nullptr == spv_code"));
  // Three bytes hold no whole SPIR-V word of four, which is why the message speaks of a size of 0.
  EXPECT_THAT(pipeline->Create(bytes, 3), IsStatus(kInvalidParam, "0 == spv_size"));
  EXPECT_THAT(pipeline->Create("#version 450\nvoid main() { nothing; }"),
              IsStatus(kVulkanError, "compile shader fail"));
  EXPECT_TRUE(log.Contains("hqc: hqc::VulkanComputePipeline::Create: 0 == spv_size"));
  // The 2 is the line of the bad statement, after the #version line.
  EXPECT_TRUE(log.Contains("hqc: compile shader error:shader_spv:2"));
  // There is no descriptor set to update until a Create() has succeeded.
  EXPECT_EQ(pipeline->UpdateDescriptorSet().code, kUninited);

  EXPECT_TRUE(IsOk(pipeline->Create(kIncrement)));
  // Whatever else is wrong with the second one.
  for (const Status& second :
       {pipeline->Create(kIncrement), pipeline->Create(nullptr),
        pipeline->Create(static_cast<const uint32_t*>(nullptr), 0), pipeline->Create(bytes, 3),
        pipeline->Create("#version 450\nvoid main() { nothing; }")}) {
    // The check for an existing pipeline comes before any look at the arguments, so null, short
    // and faulty code all get this same answer.
    EXPECT_THAT(second, IsStatus(kException, "resources is allocated"));
  }
}

// Each missing resource is tried on both paths: in Create() of a new pipeline, and in
// UpdateDescriptorSet() of one that was created with a good binding.
TEST_F(Commands, BindingWithoutAResourceIsRefused) {
  using Buffers = VulkanComputePipeline::Array<VulkanBuffer>;
  const struct {
    const char* binding;
    std::function<void(VulkanComputePipeline&)> bind;
  } cases[] = {
      {"empty array", [](auto& pipeline) { pipeline.SetArray(0, Buffers{}); }},
      {"null in an array",
       [&](auto& pipeline) {
         // One usable element does not make up for a null one; the array is refused as a whole.
         pipeline.SetArray(0, Buffers{HostBuffer(4), nullptr});
       }},
      {"null buffer", [](auto& pipeline) { pipeline.SetBuffer(0, nullptr); }},
      {"null texture", [](auto& pipeline) { pipeline.SetTexture(0, nullptr); }},
      {"null texture of a type",
       [](auto& pipeline) { pipeline.SetTexture(0, nullptr, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE); }},
      {"null sampler", [](auto& pipeline) { pipeline.SetSampler(0, nullptr); }},
      {"buffer not created",
       [&](auto& pipeline) { pipeline.SetBuffer(0, std::make_shared<VulkanBuffer>(device_)); }},
      {"texture not created",
       [&](auto& pipeline) { pipeline.SetTexture(0, std::make_shared<VulkanTexture>(device_)); }},
      {"sampler not created",
       [&](auto& pipeline) { pipeline.SetSampler(0, std::make_shared<VulkanSampler>(device_)); }},
  };
  const auto counter = ZeroCounter();
  // Shared by all cases. Each overwrites binding 0 of it, so a case never meets the bad binding of
  // the one before.
  const auto created = NewPipeline(counter);
  ASSERT_TRUE(IsOk(created->Create(kIncrement)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binding);
    // Starts with a usable buffer at binding 0, so the refusal can only come from what the case
    // binds over it.
    const auto pipeline = NewPipeline(HostBuffer(4));
    c.bind(*pipeline);
    EXPECT_THAT(pipeline->Create(kIncrement), IsStatus(kInvalidParam, "!resource"));
    EXPECT_FALSE(pipeline->created());
    c.bind(*created);
    EXPECT_THAT(created->UpdateDescriptorSet(), IsStatus(kInvalidParam, "!resource"));
  }
  // The set still holds what was written last.
  created->SetBuffer(0, counter);
  // The result is 1 because the counter was zeroed once and the cases only tried to update the
  // set, without running the kernel.
  EXPECT_EQ(CountAfterOneRun(created, *counter), 1);
}

// Create() fixes the index, count and type of each binding. An update may exchange the resources
// but not those three, as the descriptor set layout cannot change afterwards.
TEST_F(Commands, UpdateRefusesWhatCreateDidNotLayOut) {
  using Buffers = VulkanComputePipeline::Array<VulkanBuffer>;
  const struct {
    const char* binding;
    std::function<void(VulkanComputePipeline&)> bind;
  } cases[] = {
      {"an array of two in place of one",
       [&](auto& pipeline) {
         // Both buffers are usable, so only the count of two against the one laid out is at fault.
         pipeline.SetArray(0, Buffers{HostBuffer(4), HostBuffer(4)});
       }},
      {"a new index", [&](auto& pipeline) { pipeline.SetBuffer(1, HostBuffer(4)); }},
      {"another descriptor type",
       [&](auto& pipeline) {
         auto uniform = std::make_shared<VulkanBuffer>(device_);
         // A failed ASSERT leaves only this lambda. The old binding then stays, and the
         // expectation on UpdateDescriptorSet() fails in its turn.
         ASSERT_TRUE(IsOk(uniform->Create(4, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                          VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)));
         pipeline.SetBuffer(0, std::move(uniform));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binding);
    // A new counter and pipeline for each case, because the refused binding stays on the pipeline
    // and the run below adds to the count.
    const auto counter = ZeroCounter();
    const auto pipeline = NewPipeline(counter);
    ASSERT_TRUE(IsOk(pipeline->Create(kIncrement)));
    c.bind(*pipeline);
    EXPECT_THAT(pipeline->UpdateDescriptorSet(),
                IsStatus(kInvalidParam, "binding not as Create laid it out"));
    // The set still points to the counter.
    EXPECT_EQ(CountAfterOneRun(pipeline, *counter), 1);
  }
}

// Lavapipe's driver version splits to a minor of 0, for which update-after-bind is never asked.
TEST_F(Commands, UpdateAfterBindIsAnsweredWithoutResources) {
  using Buffers = VulkanComputePipeline::Array<VulkanBuffer>;
  // Takes the real function before it is replaced; looked up inside the replacement, the name
  // would lead back to the replacement itself. It is static so that the lambda can use it without
  // a capture.
  static const auto properties_of = vkGetPhysicalDeviceProperties;
  const ScopedEntryPoint newer(vkGetPhysicalDeviceProperties, [](auto physical, auto* properties) {
    properties_of(physical, properties);
    // A minor of 3, so that the question of update-after-bind gets past the driver version.
    properties->driverVersion = VK_MAKE_VERSION(2, 3, 0);
  });
  // This device has to be made while the replacement is in force, or it would not see the changed
  // version.
  const auto device = std::make_shared<VulkanDevice>();
  ASSERT_TRUE(device->CreateInstance().ok() && device->PickPhysicalDevice().ok() &&
              device->CreateLogicalDevice().ok());
  // The buffers must belong to the same device as the pipeline, hence not HostBuffer(), which the
  // tests on device_ use.
  const auto counter = [&] {
    auto buffer = std::make_shared<VulkanBuffer>(device);
    EXPECT_TRUE(IsOk(buffer->Create(4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)));
    return buffer;
  };
  // The device may grant the feature or not. The test holds either way, as it compares with this
  // answer and not with true.
  const bool granted = device->IsUpdateAfterBindEnabled(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  VulkanComputePipeline pipeline(device);
  pipeline.update_after_bind = true;
  pipeline.SetBuffer(0, counter());
  EXPECT_EQ(pipeline.IsUpdateAfterBindInEffect(), granted);
  // An empty array and a null element offer no resource to ask for its descriptor type; the answer
  // is then false, even where the device grants the feature.
  for (const Buffers& missing : {Buffers{}, Buffers{nullptr}}) {
    pipeline.SetArray(0, missing);
    EXPECT_FALSE(pipeline.IsUpdateAfterBindInEffect());
  }
  pipeline.SetBuffer(0, counter());
  ASSERT_TRUE(IsOk(pipeline.Create(kIncrement)));
  // Once made, the set is what it is, whatever is bound now.
  pipeline.SetBuffer(0, nullptr);
  // Before Create() the answer follows the bindings; after it the null binding no longer counts.
  EXPECT_EQ(pipeline.IsUpdateAfterBindInEffect(), granted);
}

TEST_F(Commands, ShaderModulesRefuseMissingCode) {
  VkShaderModule module = VK_NULL_HANDLE;
  const uint32_t word = 0;
  // Stays empty through all the failures, which is checked at the end: a failed compilation writes
  // nothing to its output.
  std::vector<uint32_t> spirv;
  EXPECT_FALSE(VulkanShader::CompileGlsl2Spv(nullptr, VulkanShader::kComputeShader, &spirv));
  EXPECT_FALSE(VulkanShader::CompileGlsl2Spv(kIncrement, VulkanShader::kComputeShader, nullptr));
  // Kinds on either side of the compiler's own.
  for (const int kind : {-1, shaderc_glsl_default_mesh_shader + 1}) {
    // The source is valid here, so the kind alone causes the failure, both in the compiler and in
    // the function that builds a module on it.
    EXPECT_FALSE(VulkanShader::CompileGlsl2Spv(kIncrement, kind, &spirv));
    EXPECT_THAT(
        VulkanShader::CreateShaderModuleFromGlsl(device_->handle(), kIncrement, kind, &module),
        IsStatus(kVulkanError, "compile shader fail"));
  }
  EXPECT_TRUE(spirv.empty());
  EXPECT_THAT(VulkanShader::CreateShaderModuleFromGlsl(device_->handle(), nullptr,
                                                       VulkanShader::kComputeShader, &module),
              IsStatus(kVulkanError, "compile shader fail"));
  // A pointer with no words and a count of words with no pointer: either half missing is enough.
  for (const auto& [code, words] : {std::pair{&word, 0u}, {nullptr, 1u}}) {
    EXPECT_THAT(VulkanShader::CreateShaderModuleFromSpv(device_->handle(), code, words, &module),
                IsStatus(kInvalidParam, "no code"));
  }
  EXPECT_EQ(VulkanShader::CreateShaderModuleFromGlsl(device_->handle(), kIncrement,
                                                     VulkanShader::kComputeShader, nullptr)
                .code,
            kInvalidParam);
  // None of the refused calls may have written a handle, or the caller would own a module it does
  // not know of.
  EXPECT_EQ(module, VK_NULL_HANDLE);
}

// The validation layer reports whatever a half-made pipeline would leave behind.
TEST_F(Commands, EveryFailingStepOfAPipelineIsNamed) {
  // Lets one entry point fail while the others work, so the objects made before that step are real
  // and have to be destroyed. The replacement ends with the call, and each call starts from a new
  // pipeline.
  const auto expect_failure = [&](auto& entry_point, const std::string& text) {
    const ScopedEntryPoint failing(entry_point,
                                   [](auto...) { return VK_ERROR_OUT_OF_HOST_MEMORY; });
    EXPECT_THAT(NewPipeline(HostBuffer(4))->Create(kIncrement),
                IsStatus(kVulkanError, "ERROR_OUT_OF_HOST_MEMORY " + text));
  };
  expect_failure(vkCreateShaderModule, "vkCreateShaderModule failed");
  expect_failure(vkCreateDescriptorSetLayout, "vkCreateDescriptorSetLayout failed!");
  expect_failure(vkCreatePipelineLayout, "vkCreatePipelineLayout failed!");
  expect_failure(vkCreateComputePipelines, "vkCreateComputePipelines failed!");
  expect_failure(vkCreateDescriptorPool, "vkCreateDescriptorPool failed!");
  expect_failure(vkAllocateDescriptorSets, "vkAllocateDescriptorSets failed!");
}

// Walks through the states in which a command buffer has nothing to do: before Create(), after a
// second Create(), and created but never submitted.
TEST_F(Commands, NothingBlocksOrCrashesBeforeCreation) {
  VulkanCommandBuffer commands(device_);
  EXPECT_THAT(commands.Begin(), IsStatus(kUninited, "!command_buffer_"));
  // There is nothing to reset yet, and that counts as success, unlike Begin(), which needs the
  // handle.
  EXPECT_TRUE(IsOk(commands.Reset()));
  ASSERT_TRUE(IsOk(commands.Create()));
  const VkCommandBuffer first = commands.handle();
  // A second Create() keeps the handle; a new one would lose the first and whatever was recorded
  // in it.
  ASSERT_TRUE(IsOk(commands.Create()));
  EXPECT_EQ(commands.handle(), first);
  // Nothing was submitted, so Wait() returns at once and does not wait on a fence that no work
  // would signal.
  EXPECT_EQ(commands.Wait(), VK_SUCCESS);
  EXPECT_EQ(VulkanCommandBuffer(device_).Submit(true).code, kUninited);
}

TEST_F(Commands, CommandsWithoutACommandBufferRecordNothing) {
  const auto buffer = HostBuffer(4);
  const int zero = 0;
  ASSERT_TRUE(IsOk(buffer->Upload(&zero, sizeof(zero))));
  const auto pipeline = NewPipeline(buffer);
  ASSERT_TRUE(IsOk(pipeline->Create(kIncrement)));
  const auto event = std::make_shared<VulkanEvent>(device_);
  ASSERT_TRUE(IsOk(event->Create()));
  constexpr auto kStage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  const support::LogCapture log;

  // Create() is left out on purpose: the commands below return no status, so the log and Submit()
  // have to tell that they were refused.
  VulkanCommandBuffer commands(device_);
  commands.BindPipeline(pipeline);
  commands.PipelineBarrier(kStage, kStage);
  commands.MemoryBarrier(kDiscardToGeneral);
  commands.BufferMemoryBarrier(buffer, kDiscardToGeneral);
  commands.SetEvent(event, kStage);
  commands.ResetEvent(event, kStage);
  commands.WaitEvents(event, kStage, kStage);
  EXPECT_EQ(commands.Submit(true).code, kUninited);
  EXPECT_TRUE(log.Contains("hqc: hqc::VulkanCommandBuffer::BindPipeline: !command_buffer_"));
  // Only the local variable holds the pipeline: the refused BindPipeline() kept no share of it.
  EXPECT_EQ(pipeline.use_count(), 1);

  // A created buffer refuses what is not there, and the refusal spoils the recording.
  const auto expect_refused = [&](auto record) {
    EXPECT_EQ(RunCommands(device_, record).code, kInvalidParam);
  };
  expect_refused([&](auto& c) { c.BufferMemoryBarrier(nullptr, kDiscardToGeneral); });
  expect_refused([&](auto& c) { c.ImageMemoryBarrier(nullptr, kDiscardToGeneral); });
  expect_refused([&](auto& c) {
    c.BufferMemoryBarrier(std::make_shared<VulkanBuffer>(device_), kDiscardToGeneral);
  });
  expect_refused([&](auto& c) {
    c.ImageMemoryBarrier(std::make_shared<VulkanTexture>(device_), kDiscardToGeneral);
  });
  expect_refused([&](auto& c) { c.SetEvent(nullptr, kStage); });
  expect_refused([&](auto& c) { c.ResetEvent(nullptr, kStage); });
  expect_refused([&](auto& c) { c.WaitEvents(nullptr, kStage, kStage); });
  // An event object exists here but has no Vulkan event, as Create() was not called; that counts
  // the same as null.
  const auto blank_event = std::make_shared<VulkanEvent>(device_);
  expect_refused([&](auto& c) { c.SetEvent(blank_event, kStage); });
  expect_refused([&](auto& c) { c.ResetEvent(blank_event, kStage); });
  expect_refused([&](auto& c) { c.WaitEvents(blank_event, kStage, kStage); });
  // The same pipeline and buffer still work in a good recording, so the refusals did them no harm.
  // The count is 1 because this is the first dispatch of the test.
  EXPECT_TRUE(IsOk(RunCommands(device_, [&](auto& c) {
    c.BindPipeline(pipeline);
    c.Dispatch(1, 1);
  })));
  int count = -1;
  ASSERT_TRUE(IsOk(buffer->Download(&count, sizeof(count))));
  EXPECT_EQ(count, 1);
}

// Recording calls return nothing, so a lost command must surface in the final status; otherwise
// the rest would run without it.
TEST_F(Commands, RecordingThatLostACommandIsNotSubmitted) {
  const auto pipeline = NewPipeline(HostBuffer(4));
  const auto expect_refused = [&](auto record) {
    EXPECT_EQ(RunCommands(device_, record).code, kInvalidParam);
  };
  // The pipeline has not been created yet, so there is nothing to bind. The next two recordings
  // bind none at all.
  expect_refused([&](auto& commands) { commands.BindPipeline(pipeline); });
  expect_refused([&](auto& commands) { commands.PushConstants("abc", 4, 0); });
  expect_refused([&](auto& commands) { commands.DispatchInvocations(1, 1); });
  ASSERT_TRUE(IsOk(pipeline->Create(kIncrement)));
  expect_refused([&](auto& commands) {
    commands.BindPipeline(pipeline);
    // Now the pipeline is created and bound, but its local_size_x and local_size_y were never set,
    // so invocations cannot be turned into groups.
    commands.DispatchInvocations(1, 1);
  });
}

TEST_F(Commands, PushConstantsOutsideTheRangeAreRefused) {
  constexpr char kAdd[] = R"(#version 450
layout(binding = 0) buffer Counter { int count; };
layout(push_constant) uniform Step { int step; };
void main() { count += step; })";
  const auto counter = HostBuffer(4);
  const int zero = 0;
  ASSERT_TRUE(IsOk(counter->Upload(&zero, sizeof(zero))));
  // A range that the device cannot hold, or not of whole words, is refused by Create().
  const uint32_t limit = device_->properties().limits.maxPushConstantsSize;
  // The first range is 4 bytes too long, the second starts at the limit and ends 4 past it, the
  // third has a size and the fourth an offset that is no multiple of 4.
  for (const auto& [size, offset] : {std::pair{limit + 4, 0u}, {4u, limit}, {6u, 0u}, {4u, 2u}}) {
    const auto refused = NewPipeline(counter);
    // Setting the range succeeds even for these values; the comparison with the device limit is
    // left to Create().
    ASSERT_TRUE(IsOk(refused->SetPushConstantRange(size, offset)));
    EXPECT_THAT(
        refused->Create(kAdd),
        IsStatus(kInvalidParam, "push constant range not of words within maxPushConstantsSize"))
        << size << " at " << offset;
  }
  const auto pipeline = NewPipeline(counter);
  // Twice what the shader reads, so there is room for an offset of 4 inside the range.
  ASSERT_TRUE(IsOk(pipeline->SetPushConstantRange(8, 0)));
  ASSERT_TRUE(IsOk(pipeline->Create(kAdd)));
  // 64 ints are 256 bytes, as many as the largest case below names, so even an unrefused call
  // would read within the array.
  const int steps[64] = {5};
  // The range is 8 bytes: 12 exceeds it, and 8 at 4 ends at 12. UINT32_MAX - 3 plus 4 wraps to 0
  // in 32 bits, so a plain sum would seem to fit. Size 0, size 2 and offset 2 break the rule of
  // whole words.
  const struct {
    uint32_t size, offset;
  } refused[] = {{12, 0}, {8, 4}, {4, UINT32_MAX - 3}, {0, 0}, {2, 0}, {4, 2}, {256, 0}};
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.size << " at " << c.offset);
    EXPECT_EQ(RunCommands(device_,
                          [&](auto& commands) {
                            commands.BindPipeline(pipeline);
                            commands.PushConstants(steps, c.size, c.offset);
                          })
                  .code,
              kInvalidParam);
  }
  Execute([&](auto& commands) {
    commands.BindPipeline(pipeline);
    // Sends 5 and the 0 after it; the shader adds only the first, so the counter goes from 0 to 5.
    commands.PushConstants(steps, 8, 0);
    commands.Dispatch(1, 1);
  });
  int count = -1;
  ASSERT_TRUE(IsOk(counter->Download(&count, sizeof(count))));
  EXPECT_EQ(count, 5);
}

TEST_F(Commands, InvocationsRoundUpToWorkGroups) {
  const auto pipeline = NewPipeline(HostBuffer(4));
  // DispatchInvocations() divides by these fields. The kernel itself still has a local size of 1,
  // which does not matter here, as no dispatch reaches the device.
  pipeline->local_size_x = 16;
  pipeline->local_size_y = 8;
  ASSERT_TRUE(IsOk(pipeline->Create(kIncrement)));
  std::vector<cv::Vec3i> groups;
  // The replacement cannot capture, so it finds the vector through a static pointer, set anew on
  // each run of the test.
  static decltype(groups)* seen;
  seen = &groups;
  // Notes the group counts and does not pass the call on, so the large dispatch below costs no
  // time.
  const ScopedEntryPoint spy(
      vkCmdDispatch, [](VkCommandBuffer, auto... counts) { seen->emplace_back(counts...); });
  const uint32_t most_y = device_->properties().limits.maxComputeWorkGroupCount[1];
  Execute([&](auto& commands) {
    commands.BindPipeline(pipeline);
    // 100 / 16 rounds up to 7 groups, 16 / 8 is exactly 2, and the third dimension is 1.
    commands.DispatchInvocations(100, 16);
    // The smallest count that needs most_y groups: one invocation more than (most_y - 1) * 8. In
    // the other dimension no invocations give no groups.
    commands.DispatchInvocations(0, most_y * 8 - 7);
  });
  // Rounded without overflow, to more groups than the device has.
  EXPECT_EQ(RunCommands(device_,
                        [&](auto& commands) {
                          commands.BindPipeline(pipeline);
                          // Adding 7 before the division would wrap to 6 in 32 bits and give 0
                          // groups, which would pass as a valid dispatch. Rounded properly it is
                          // 536870912 groups.
                          commands.DispatchInvocations(0, UINT32_MAX);
                        })
                .code,
            kInvalidParam);
  // Two entries only: the refused dispatch never got as far as the entry point.
  EXPECT_THAT(groups, testing::ElementsAre(cv::Vec3i(7, 2, 1), cv::Vec3i(0, most_y, 1)));
}

TEST_F(Commands, BarriersWithoutAStageOrALayoutAreRefused) {
  const auto buffer = HostBuffer(4);
  const auto texture = StagedTexture(CV_8UC4);
  const auto event = std::make_shared<VulkanEvent>(device_);
  ASSERT_TRUE(IsOk(event->Create()));
  constexpr auto kStage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  // Start from a barrier that is accepted and change only the stages, so nothing else can be the
  // reason for the refusal; `into` does the same for the layout.
  const auto without = [](VkPipelineStageFlags src, VkPipelineStageFlags dst) {
    VulkanImageBarrierInfo info = kDiscardToGeneral;
    info.src_stage_mask = src;
    info.dst_stage_mask = dst;
    return info;
  };
  const auto into = [](VkImageLayout layout) {
    VulkanImageBarrierInfo info = kDiscardToGeneral;
    info.new_layout = layout;
    return info;
  };
  // Each case records a single command, and its refusal must fail the whole submission.
  const struct {
    const char* barrier;
    std::function<void(VulkanCommandBuffer&)> record;
  } cases[] = {
      {"execution, no source", [&](auto& c) { c.PipelineBarrier(0, kStage); }},
      {"execution, no destination", [&](auto& c) { c.PipelineBarrier(kStage, 0); }},
      {"memory", [&](auto& c) { c.MemoryBarrier(without(0, 0)); }},
      {"buffer", [&](auto& c) { c.BufferMemoryBarrier(buffer, without(kStage, 0)); }},
      {"image", [&](auto& c) { c.ImageMemoryBarrier(texture, without(0, kStage)); }},
      {"image into undefined",
       [&](auto& c) { c.ImageMemoryBarrier(texture, into(VK_IMAGE_LAYOUT_UNDEFINED)); }},
      {"image into preinitialised",
       [&](auto& c) { c.ImageMemoryBarrier(texture, into(VK_IMAGE_LAYOUT_PREINITIALIZED)); }},
      {"set event", [&](auto& c) { c.SetEvent(event, 0); }},
      {"reset event", [&](auto& c) { c.ResetEvent(event, 0); }},
      {"wait for event", [&](auto& c) { c.WaitEvents(event, 0, kStage); }},
  };
  const support::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.barrier);
    EXPECT_EQ(RunCommands(device_, c.record).code, kInvalidParam);
  }
  EXPECT_TRUE(log.Contains("hqc: hqc::VulkanCommandBuffer::PipelineBarrier: 0 == stage_mask"));
  EXPECT_TRUE(
      log.Contains("hqc: hqc::VulkanCommandBuffer::ImageMemoryBarrier: new_layout is "
                   "undefined or preinitialized"));
  // From the undefined layout is how an image's pixels are discarded.
  EXPECT_TRUE(IsOk(RunCommands(device_, [&](auto& c) {
    c.PipelineBarrier(kStage, kStage);
    c.MemoryBarrier(kDiscardToGeneral);
    c.BufferMemoryBarrier(buffer, kShaderWriteToShaderRead);
    c.ImageMemoryBarrier(texture, kDiscardToGeneral);
    // The event is set before the wait and reset after it; a reset ahead of the wait could leave
    // the wait with nothing to release it.
    c.SetEvent(event, kStage);
    c.WaitEvents(event, kStage, kStage);
    c.ResetEvent(event, kStage);
  })));
}

// Each case makes its calls on a new command buffer, then the loop submits once. Submit() must
// succeed exactly when the kernel is expected to run, and the counter tells how often it did.
TEST_F(Commands, CallsOutOfOrderAreRefused) {
  const auto counter = ZeroCounter();
  const auto pipeline = NewPipeline(counter);
  ASSERT_TRUE(IsOk(pipeline->Create(kIncrement)));
  const auto record = [&](VulkanCommandBuffer& commands) {
    commands.BindPipeline(pipeline);
    commands.Dispatch(1, 1);
  };
  const support::LogCapture log;
  const struct {
    const char* order;
    std::function<void(VulkanCommandBuffer&)> calls;
    int runs;  // Of the kernel, by one more Submit() that waits.
  } cases[] = {
      {"never begun", [](auto&) {}, 0},
      {"recorded before Begin()", [&](auto& c) { record(c); }, 0},
      {"not ended",
       [&](auto& c) {
         // Without End() the recording is incomplete, so the submission is refused although its
         // commands were fine.
         ASSERT_TRUE(IsOk(c.Begin()));
         record(c);
       },
       0},
      {"recorded after End()",
       [&](auto& c) {
         ASSERT_TRUE(IsOk(c.Begin()));
         record(c);
         ASSERT_EQ(c.End(), VK_SUCCESS);
         // The late command cannot be recorded and spoils what was already ended: the kernel runs
         // 0 times, not once.
         record(c);
       },
       0},
      {"ended twice",
       [&](auto& c) {
         ASSERT_TRUE(IsOk(c.Begin()));
         record(c);
         ASSERT_EQ(c.End(), VK_SUCCESS);
         // The second End() reports an error but leaves the finished recording usable, so this
         // case still runs once.
         EXPECT_EQ(c.End(), VK_ERROR_INITIALIZATION_FAILED);
       },
       1},
      {"begun again while recording",
       [&](auto& c) {
         ASSERT_TRUE(IsOk(c.Begin()));
         record(c);
         record(c);
         // Begin() starts over: the two runs recorded before it are dropped and only the one after
         // it counts, so 1 and not 3.
         ASSERT_TRUE(IsOk(c.Begin()));
         record(c);
         ASSERT_EQ(c.End(), VK_SUCCESS);
       },
       1},
      {"too many groups",
       [&](auto& c) {
         const auto& most = device_->properties().limits.maxComputeWorkGroupCount;
         ASSERT_TRUE(IsOk(c.Begin()));
         c.BindPipeline(pipeline);
         // One group too many in the first dimension, then in the second. End() still succeeds; it
         // is Submit() that refuses.
         c.Dispatch(most[0] + 1, 1);
         c.Dispatch(1, most[1] + 1);
         ASSERT_EQ(c.End(), VK_SUCCESS);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const int zero = 0;
    // The count is compared with this case alone, so it starts again from 0.
    ASSERT_TRUE(IsOk(counter->Upload(&zero, sizeof(zero))));
    VulkanCommandBuffer commands(device_);
    ASSERT_TRUE(IsOk(commands.Create()));
    c.calls(commands);
    // Waits for the kernel, as the counter is read right after.
    const Status submitted = commands.Submit(true);
    EXPECT_EQ(submitted.ok(), c.runs > 0) << submitted;
    int count = -1;
    ASSERT_TRUE(IsOk(counter->Download(&count, sizeof(count))));
    EXPECT_EQ(count, c.runs);
  }
  EXPECT_TRUE(log.Contains("hqc: hqc::VulkanCommandBuffer::Submit: !recorded"));
  EXPECT_TRUE(log.Contains("hqc: hqc::VulkanCommandBuffer::BindPipeline: !recording"));
  EXPECT_TRUE(log.Contains("hqc: hqc::VulkanCommandBuffer::Dispatch: work groups beyond"));

  // The largest dispatch that the device takes still runs.
  const auto& most = device_->properties().limits.maxComputeWorkGroupCount;
  // Only the status is checked: with many groups incrementing at once without atomics, the count
  // would not be predictable.
  EXPECT_TRUE(IsOk(RunCommands(device_, [&](auto& c) {
    c.BindPipeline(pipeline);
    c.Dispatch(most[0], 1);
    c.Dispatch(1, most[1]);
  })));
}

TEST_F(Commands, LostDeviceIsReportedAndNotWaitedFor) {
  VulkanCommandBuffer commands(device_);
  // An empty recording is enough, since only submitting and waiting are tested.
  ASSERT_TRUE(commands.Create().ok() && commands.Begin().ok() && commands.End() == VK_SUCCESS);
  const auto lost = [](auto...) { return VK_ERROR_DEVICE_LOST; };
  {
    const ScopedEntryPoint failing(vkQueueSubmit, lost);
    EXPECT_THAT(commands.Submit(true),
                IsStatus(kVulkanError, "ERROR_DEVICE_LOST vkQueueSubmit fail"));
    // The submission failed, so no work will signal the fence. Wait() has to say so at once, where
    // waiting would never end.
    EXPECT_EQ(commands.Wait(), VK_NOT_READY);
  }
  {
    // Here the submission is real and only the wait for it fails.
    const ScopedEntryPoint failing(vkWaitForFences, lost);
    EXPECT_THAT(commands.Submit(true),
                IsStatus(kVulkanError, "ERROR_DEVICE_LOST vkWaitForFences failed!"));
  }
  // With the real function back, the work submitted above can be waited for, so it is also
  // finished before the command buffer is destroyed.
  EXPECT_EQ(commands.Wait(), VK_SUCCESS);
}

// `first` sets the event and signals the semaphore; `second` waits for the semaphore and resets
// the event. Each round therefore leaves both as it found them, which lets the same recordings be
// submitted again.
TEST_F(Commands, SemaphoresAndEventsPassBetweenSubmissions) {
  UniqueHandle<VkSemaphore, vkDestroySemaphore> owner;
  ASSERT_EQ(owner.Create(vkCreateSemaphore, device_->handle(),
                         VkSemaphoreCreateInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}),
            VK_SUCCESS);
  const VkSemaphore semaphore[] = {owner.get()};
  const auto event = std::make_shared<VulkanEvent>(device_);
  ASSERT_TRUE(IsOk(event->Create()));
  constexpr auto kStage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;

  VulkanCommandBuffer first(device_), second(device_);
  ASSERT_TRUE(first.Create().ok() && first.Begin().ok() && second.Create().ok() &&
              second.Begin().ok());
  // The wait follows the set in one recording, so it is released by the device itself without help
  // from the host.
  first.SetEvent(event, kStage);
  first.WaitEvents(event, kStage, kStage);
  // The reset must not overtake compute work that came before it, hence the barrier first.
  second.PipelineBarrier(kStage, kStage);
  second.ResetEvent(event, kStage);
  ASSERT_TRUE(first.End() == VK_SUCCESS && second.End() == VK_SUCCESS);
  // A semaphore that was signalled twice, or waited for in vain, would be a validation error.
  for (int round = 0; round < 2; ++round) {
    // The second argument lists the semaphores to wait for, here none, and the third those to
    // signal.
    ASSERT_TRUE(IsOk(first.Submit(true, {}, semaphore)));
    EXPECT_EQ(vkGetEventStatus(device_->handle(), event->handle()), VK_EVENT_SET);
    // Waiting for a semaphore unsignals it, so the next round may signal it again. Both
    // submissions also wait on the host, so the event's status is settled when it is read.
    ASSERT_TRUE(IsOk(second.Submit(true, semaphore)));
    EXPECT_EQ(vkGetEventStatus(device_->handle(), event->handle()), VK_EVENT_RESET);
  }
}

}  // namespace
}  // namespace hqc
