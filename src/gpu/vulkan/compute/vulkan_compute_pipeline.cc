/*
 * Builds a compute pipeline from GLSL or SPIR-V and keeps the descriptor set through which its
 * kernel reaches textures, buffers and samplers. The setters only fill `bindings_`; the Create()
 * overloads turn their input into a shader module and meet in CreateFromModule(), which checks
 * everything and then makes the set layout, pipeline layout, pipeline and descriptor set in that
 * order. `layout_` remembers the bindings as they were laid out, and UpdateDescriptorSet()
 * compares later ones with it before writing. The descriptor set comes last, so its handle serves
 * as the mark of a created pipeline.
 */
#include "gpu/vulkan/compute/vulkan_compute_pipeline.h"

#include <algorithm>
#include <cstring>

#include "gpu/vulkan/compute/vulkan_shader.h"
#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {
namespace {

constexpr std::string_view kCreate = "hqc::VulkanComputePipeline::Create";
constexpr std::string_view kBadPushConstantRange =
    "push constant range not of words within maxPushConstantsSize";

// Where the shader's specialisation constants lie in the `local_size` array of CreatePipeline():
// constant 1 at byte 0, constant 2 at 4 and constant 3 at 8. The order and the element type must
// stay the same in both places.
constexpr VkSpecializationMapEntry kLocalSizeConstants[] = {
    {.constantID = 1, .offset = 0 * sizeof(uint32_t), .size = sizeof(uint32_t)},
    {.constantID = 2, .offset = 1 * sizeof(uint32_t), .size = sizeof(uint32_t)},
    {.constantID = 3, .offset = 2 * sizeof(uint32_t), .size = sizeof(uint32_t)},
};

// What the descriptor write of one binding points to; one of the two lists stays empty.
struct DescriptorInfos {
  // The overloads let InfosOf() fill the right list from the type that descriptor_info() returns,
  // whichever kind of resource the array holds.
  void Add(const VkDescriptorImageInfo& info) { images.push_back(info); }
  void Add(const VkDescriptorBufferInfo& info) { buffers.push_back(info); }

  std::vector<VkDescriptorImageInfo> images;
  std::vector<VkDescriptorBufferInfo> buffers;
};

// Dereferences every element, so the resources must have passed Complete().
DescriptorInfos InfosOf(const VulkanComputePipeline::Resources& resources) {
  DescriptorInfos infos;
  const auto add_all = [&](const auto& array) {
    for (const auto& resource : array) infos.Add(resource->descriptor_info());
  };
  std::visit(add_all, resources);
  return infos;
}

// Whether the resource has what its descriptor points to.
bool Exists(const VulkanTexture& texture) { return texture.descriptor_info().imageView; }
bool Exists(const VulkanBuffer& buffer) { return buffer.handle(); }
bool Exists(const VulkanSampler& sampler) { return sampler.descriptor_info().sampler; }

// Whether every element is there and created, so that a descriptor can point to it.
bool Complete(const VulkanComputePipeline::Resources& resources) {
  // The null test precedes Exists(), which takes a reference. An empty array fails as well, since
  // it has no first element to give Binding::type() a descriptor type.
  return std::visit(
      [](const auto& array) {
        return !array.empty() && std::ranges::all_of(array, [](const auto& resource) {
          return resource && Exists(*resource);
        });
      },
      resources);
}

}  // namespace

// Freeing a single set is allowed because the pool is created with the flag for it. The pool
// itself is a member and outlives this body.
VulkanComputePipeline::~VulkanComputePipeline() {
  if (descriptor_set_)
    vkFreeDescriptorSets(device_->handle(), descriptor_pool_.get(), 1, &descriptor_set_);
}

// Needs a binding that passed Complete(): at() throws on an empty array, and a null first element
// would be dereferenced.
VkDescriptorType VulkanComputePipeline::Binding::type() const {
  return std::visit([](const auto& array) { return array.at(0)->descriptor_type(); }, resources);
}

uint32_t VulkanComputePipeline::Binding::count() const {
  return std::visit([](const auto& array) { return static_cast<uint32_t>(array.size()); },
                    resources);
}

// A null pointer is accepted here and becomes an array of one null element, which Create() and
// UpdateDescriptorSet() refuse.
void VulkanComputePipeline::SetTexture(int binding, std::shared_ptr<VulkanTexture> texture) {
  SetArray(binding, Array<VulkanTexture>{std::move(texture)});
}

void VulkanComputePipeline::SetTexture(int binding, std::shared_ptr<VulkanTexture> texture,
                                       VkDescriptorType descriptor_type) {
  // Before the move below, which empties `texture`.
  if (texture) texture->set_descriptor_type(descriptor_type);
  SetTexture(binding, std::move(texture));
}

void VulkanComputePipeline::SetBuffer(int binding, std::shared_ptr<VulkanBuffer> buffer) {
  SetArray(binding, Array<VulkanBuffer>{std::move(buffer)});
}

void VulkanComputePipeline::SetSampler(int binding, std::shared_ptr<VulkanSampler> sampler) {
  SetArray(binding, Array<VulkanSampler>{std::move(sampler)});
}

// Erasing first keeps each index unique, so a descriptor write has one source. Setting index 1
// again among 0, 1, 2 leaves the order 0, 2, 1, which is harmless because layout and writes go by
// index. The set itself does not change until UpdateDescriptorSet(), though the pipeline's share
// of the former resource is dropped at once.
void VulkanComputePipeline::SetArray(int binding, Resources resources) {
  const auto index = static_cast<uint32_t>(binding);
  std::erase_if(bindings_, [&](const Binding& entry) { return entry.binding == index; });
  bindings_.push_back({index, std::move(resources)});
}

// Stores the range and succeeds whatever it is; CreateFromModule() judges it against the device's
// limit.
Status VulkanComputePipeline::SetPushConstantRange(uint32_t size, uint32_t offset) {
  push_constant_range_ = {
      .stageFlags = VK_SHADER_STAGE_COMPUTE_BIT, .offset = offset, .size = size};
  return {};
}

// Asked first in each Create(), before any shader is compiled or copied. A Create() that failed
// before the descriptor set was allocated does not count, so it can be tried again.
Status VulkanComputePipeline::RefuseIfCreated() const {
  return Refuse(kCreate, {{created(), "resources is allocated", kException}});
}

Status VulkanComputePipeline::Create(const char* glsl_code) {
  HQC_RETURN_IF_ERROR(RefuseIfCreated());
  HQC_RETURN_IF_ERROR(Refuse(kCreate, {{!glsl_code, "nullptr == glsl_code"}}));
  VkShaderModule module = VK_NULL_HANDLE;
  HQC_RETURN_IF_ERROR(Logged(VulkanShader::CreateShaderModuleFromGlsl(
      device_->handle(), glsl_code, VulkanShader::kComputeShader, &module)));
  // The module is handed over here, and CreateFromModule() destroys it whether it succeeds or not.
  return Logged(CreateFromModule(module));
}

Status VulkanComputePipeline::Create(const uint32_t* spv_code, uint32_t spv_size) {
  HQC_RETURN_IF_ERROR(RefuseIfCreated());
  HQC_RETURN_IF_ERROR(
      Refuse(kCreate, {{!spv_code, "nullptr == spv_code"}, {spv_size == 0, "0 == spv_size"}}));
  VkShaderModule module = VK_NULL_HANDLE;
  HQC_RETURN_IF_ERROR(Logged(
      VulkanShader::CreateShaderModuleFromSpv(device_->handle(), spv_code, spv_size, &module)));
  return Logged(CreateFromModule(module));
}

Status VulkanComputePipeline::Create(const uint8_t* spv_code, uint32_t spv_size) {
  // Checked here too, although the overload for words does it again, so that a created pipeline is
  // reported as such ahead of any complaint about the arguments.
  HQC_RETURN_IF_ERROR(RefuseIfCreated());
  // A copy, since the bytes need not be aligned for words.
  std::vector<uint32_t> words(spv_size / sizeof(uint32_t));
  // Whole words are what counts: 3 bytes make no word and are refused like an empty input, while
  // 10 bytes make 2 words and the last 2 bytes are left out. The null test must precede memcpy().
  HQC_RETURN_IF_ERROR(
      Refuse(kCreate, {{!spv_code, "nullptr == spv_code"}, {words.empty(), "0 == spv_size"}}));
  std::memcpy(words.data(), spv_code, words.size() * sizeof(uint32_t));
  return Create(words.data(), static_cast<uint32_t>(words.size()));
}

// Takes over `module`, which the finished pipeline no longer needs.
Status VulkanComputePipeline::CreateFromModule(VkShaderModule module) {
  // Destroys the module on every return. Vulkan lets it go as soon as the pipeline has been
  // created.
  UniqueHandle<VkShaderModule, vkDestroyShaderModule> owner;
  owner.Reset(device_->handle(), module);
  // First, because the steps below ask each binding for its type, which requires a complete one.
  HQC_RETURN_IF_ERROR(CheckBindings(kCreate));
  const VkPushConstantRange& range = push_constant_range_;
  // In 64 bits, so that a huge offset cannot wrap round to a small end. With a limit of 128 bytes,
  // 64 at offset 64 end at 128 and pass, while 64 at offset 96 end at 160 and are refused. A size
  // of 0 means no range, and its offset is not looked at.
  const uint64_t end = uint64_t{range.offset} + range.size;
  HQC_RETURN_IF_ERROR(Refuse(
      kCreate, {{range.size != 0 && (range.size % 4 != 0 || range.offset % 4 != 0 ||
                                     end > device_->properties().limits.maxPushConstantsSize),
                 kBadPushConstantRange}}));
  HQC_RETURN_IF_ERROR(CheckWorkGroup());
  // Each step uses the result of an earlier one: the pipeline layout needs the set layout, the
  // pipeline needs the pipeline layout, and the set is allocated to fit the set layout.
  HQC_RETURN_IF_ERROR(CreateSetLayout());
  HQC_RETURN_IF_ERROR(CreatePipelineLayout());
  HQC_RETURN_IF_ERROR(CreatePipeline(module));
  return CreateDescriptorSet();
}

// Also passes when nothing is bound at all, since a kernel may do without resources.
Status VulkanComputePipeline::CheckBindings(std::string_view function) const {
  const auto complete = [](const Binding& entry) { return Complete(entry.resources); };
  return Refuse(function, {{!std::ranges::all_of(bindings_, complete), "!resource"}});
}

// Every descriptor write must find its binding in the set as it was laid out, with the same type
// and count; a write past a binding's count would land in the next one's memory.
Status VulkanComputePipeline::CheckLayout(std::string_view function) const {
  // Asks for the type, so CheckBindings() must have passed before. An index first bound after
  // Create() finds no slot and is refused.
  const auto laid_out = [&](const Binding& entry) {
    return std::ranges::any_of(layout_, [&](const VkDescriptorSetLayoutBinding& slot) {
      return slot.binding == entry.binding && slot.descriptorType == entry.type() &&
             slot.descriptorCount == entry.count();
    });
  };
  return Refuse(function,
                {{!std::ranges::all_of(bindings_, laid_out), "binding not as Create laid it out"}});
}

Status VulkanComputePipeline::CheckWorkGroup() const {
  // With either size at 0 the shader keeps its own work-group size, as CreatePipeline() then
  // passes no constants.
  if (local_size_x == 0 || local_size_y == 0) return {};
  const VkPhysicalDeviceLimits& limits = device_->properties().limits;
  // The depth is 1, so width times height is the number of invocations. With a limit of 1024, 32
  // by 32 passes and 64 by 32, which is 2048, does not. The product is taken in 64 bits because
  // 65536 by 65536 would be 0 in 32.
  const bool beyond = local_size_x > limits.maxComputeWorkGroupSize[0] ||
                      local_size_y > limits.maxComputeWorkGroupSize[1] ||
                      uint64_t{local_size_x} * local_size_y > limits.maxComputeWorkGroupInvocations;
  return Refuse(kCreate, {{beyond, "work group beyond the device's limits"}});
}

bool VulkanComputePipeline::IsUpdateAfterBindInEffect() const {
  // Once the set layout exists its flags are fixed, so the stored decision counts, even if
  // `update_after_bind` or the bindings change afterwards.
  return set_layout_.get() ? update_after_bind_in_effect_ : GrantsUpdateAfterBind();
}

bool VulkanComputePipeline::GrantsUpdateAfterBind() const {
  uint32_t major, minor, patch;
  device_->GetDriverVersion(&major, &minor, &patch);
  // A binding without its resources has no descriptor type to ask the device about.
  const auto enabled = [&](const Binding& entry) {
    // Complete() must stand first, as it guards the call to type().
    return Complete(entry.resources) && device_->IsUpdateAfterBindEnabled(entry.type());
  };
  return update_after_bind && major != 0 && minor > 1 && std::ranges::all_of(bindings_, enabled);
}

Status VulkanComputePipeline::CreateSetLayout() {
  // Entries may be left from a Create() that failed; without this they would be laid out twice.
  layout_.clear();
  for (const Binding& entry : bindings_) {
    layout_.push_back({entry.binding, entry.type(), entry.count(), VK_SHADER_STAGE_COMPUTE_BIT});
  }
  update_after_bind_in_effect_ = GrantsUpdateAfterBind();
  VkDescriptorSetLayoutCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
      .bindingCount = static_cast<uint32_t>(layout_.size()),
      .pBindings = layout_.data(),
  };
  // Declared outside the condition below because `info` may point to them, and they must live
  // until the layout is created.
  const std::vector<VkDescriptorBindingFlags> flags(layout_.size(),
                                                    VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT);
  const VkDescriptorSetLayoutBindingFlagsCreateInfo flags_info{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO,
      .bindingCount = info.bindingCount,
      .pBindingFlags = flags.data(),
  };
  // The flags of the bindings and that of the layout belong together, and CreateDescriptorSet()
  // must give the pool its matching flag, or the set could not be allocated from it.
  if (update_after_bind_in_effect_) {
    info.pNext = &flags_info;
    info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
  }
  return VulkanStatus(set_layout_.Create(vkCreateDescriptorSetLayout, device_->handle(), info),
                      "vkCreateDescriptorSetLayout failed!");
}

Status VulkanComputePipeline::CreatePipelineLayout() {
  const VkDescriptorSetLayout set_layout = set_layout_.get();
  // Vulkan forbids a push constant range of size 0, so without one the count is 0 and the pointer
  // is ignored.
  const VkPipelineLayoutCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
      .setLayoutCount = 1,
      .pSetLayouts = &set_layout,
      .pushConstantRangeCount = push_constant_range_.size != 0 ? 1u : 0u,
      .pPushConstantRanges = &push_constant_range_,
  };
  return VulkanStatus(pipeline_layout_.Create(vkCreatePipelineLayout, device_->handle(), info),
                      "vkCreatePipelineLayout failed!");
}

Status VulkanComputePipeline::CreatePipeline(VkShaderModule module) {
  // Constants 1, 2 and 3 in this order, so 16 by 8 reaches the kernel as 16, 8 and 1. Array and
  // description must both live until the pipeline is created.
  const uint32_t local_size[] = {local_size_x, local_size_y, 1};
  const VkSpecializationInfo specialization{
      .mapEntryCount = std::size(kLocalSizeConstants),
      .pMapEntries = kLocalSizeConstants,
      .dataSize = sizeof(local_size),
      .pData = local_size,
  };
  const VkPipelineShaderStageCreateInfo stage{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
      .stage = VK_SHADER_STAGE_COMPUTE_BIT,
      .module = module,
      .pName = "main",
      .pSpecializationInfo = local_size_x != 0 && local_size_y != 0 ? &specialization : nullptr,
  };
  const VkComputePipelineCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
      .stage = stage,
      .layout = layout(),
  };
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult result =
      vkCreateComputePipelines(device_->handle(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  HQC_RETURN_IF_ERROR(VulkanStatus(result, "vkCreateComputePipelines failed!"));
  // The call above fills an array of pipelines and also takes a cache, so the handle is received
  // in a local variable and then given to its owner.
  pipeline_.Reset(device_->handle(), pipeline);
  return {};
}

Status VulkanComputePipeline::CreateDescriptorSet() {
  std::vector<VkDescriptorPoolSize> sizes;
  // Sized for exactly one set. Bindings of the same type give separate entries, which Vulkan adds
  // up: arrays of 3 and 2 make room for 5 descriptors.
  for (const Binding& entry : bindings_) sizes.push_back({entry.type(), entry.count()});
  VkDescriptorPoolCreateInfo pool{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
      .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
      .maxSets = 1,
      .poolSizeCount = static_cast<uint32_t>(sizes.size()),
      .pPoolSizes = sizes.data(),
  };
  if (update_after_bind_in_effect_) pool.flags |= VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
  HQC_RETURN_IF_ERROR(
      VulkanStatus(descriptor_pool_.Create(vkCreateDescriptorPool, device_->handle(), pool),
                   "vkCreateDescriptorPool failed!"));

  const VkDescriptorSetLayout set_layout = set_layout_.get();
  const VkDescriptorSetAllocateInfo set{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
      .descriptorPool = descriptor_pool_.get(),
      .descriptorSetCount = 1,
      .pSetLayouts = &set_layout,
  };
  HQC_RETURN_IF_ERROR(
      VulkanStatus(vkAllocateDescriptorSets(device_->handle(), &set, &descriptor_set_),
                   "vkAllocateDescriptorSets failed!"));
  // The set now has its handle, so created() holds and the first write can take the same path as
  // later ones.
  return UpdateDescriptorSet();
}

Status VulkanComputePipeline::UpdateDescriptorSet() {
  constexpr std::string_view kFunction = "hqc::VulkanComputePipeline::UpdateDescriptorSet";
  HQC_RETURN_IF_ERROR(Refuse(kFunction, {{!created(), "!descriptor_set_", kUninited}}));
  // All checks come before the write, and their order matters: CheckLayout() relies on complete
  // bindings.
  HQC_RETURN_IF_ERROR(CheckBindings(kFunction));
  HQC_RETURN_IF_ERROR(CheckLayout(kFunction));
  // Filled completely before any write takes a pointer into it, and kept until Vulkan has read the
  // writes.
  std::vector<DescriptorInfos> infos;
  for (const Binding& entry : bindings_) infos.push_back(InfosOf(entry.resources));
  std::vector<VkWriteDescriptorSet> writes;
  // By index, since each binding is paired with the infos at the same place. Vulkan reads the
  // image or the buffer list according to the descriptor type and ignores the other.
  for (size_t i = 0; i < bindings_.size(); ++i) {
    writes.push_back({
        .sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
        .dstSet = descriptor_set_,
        .dstBinding = bindings_[i].binding,
        .descriptorCount = bindings_[i].count(),
        .descriptorType = bindings_[i].type(),
        .pImageInfo = infos[i].images.data(),
        .pBufferInfo = infos[i].buffers.data(),
    });
  }
  vkUpdateDescriptorSets(device_->handle(), static_cast<uint32_t>(writes.size()), writes.data(), 0,
                         nullptr);
  return {};
}

// Binds the set as number 0, with no dynamic offsets, through the same layout the pipeline was
// created with. It keeps nothing alive; VulkanCommandBuffer::BindPipeline() holds a share for
// that.
void VulkanComputePipeline::Bind(VkCommandBuffer command_buffer) const {
  vkCmdBindPipeline(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_.get());
  vkCmdBindDescriptorSets(command_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, layout(), 0, 1,
                          &descriptor_set_, 0, nullptr);
}

}  // namespace hqc
