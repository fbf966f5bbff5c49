#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "gpu/vulkan/resource/vulkan_buffer.h"
#include "gpu/vulkan/resource/vulkan_sampler.h"
#include "gpu/vulkan/resource/vulkan_texture.h"

namespace hqc {

// One compute kernel with its descriptor set 0 and a share of every resource bound to it.
// Not thread-safe.
//
// Set the options and bind every resource, then Create(). Afterwards a resource may be replaced by
// one of the same descriptor type and count under an index that Create() laid out, followed by
// UpdateDescriptorSet(), which refuses anything else with kInvalidParam and leaves the set as it
// was.
class VulkanComputePipeline {
 public:
  template <typename Resource>
  using Array = std::vector<std::shared_ptr<Resource>>;

  explicit VulkanComputePipeline(std::shared_ptr<VulkanDevice> device)
      : device_(std::move(device)) {}
  VulkanComputePipeline(const VulkanComputePipeline&) = delete;
  VulkanComputePipeline& operator=(const VulkanComputePipeline&) = delete;
  ~VulkanComputePipeline();

  // Each replaces what was bound under that index.
  void SetTexture(int binding, std::shared_ptr<VulkanTexture> texture);
  void SetBuffer(int binding, std::shared_ptr<VulkanBuffer> buffer);
  void SetSampler(int binding, std::shared_ptr<VulkanSampler> sampler);
  // Changes the texture's own descriptor type, for every pipeline that writes its set from now on.
  void SetTexture(int binding, std::shared_ptr<VulkanTexture> texture,
                  VkDescriptorType descriptor_type);
  // An array has the descriptor type of its first element. Create() and UpdateDescriptorSet()
  // refuse, with kInvalidParam, a binding without a resource (an empty array or a null pointer) or
  // with one that is not created.
  using Resources = std::variant<Array<VulkanTexture>, Array<VulkanBuffer>, Array<VulkanSampler>>;
  void SetArray(int binding, Resources resources);

  // In bytes. Create() refuses a range that is not of whole words within the device's limit.
  Status SetPushConstantRange(uint32_t size, uint32_t offset);

  // Once one of these has succeeded, all return kException. `spv_size` counts the elements of
  // `spv_code`: words or bytes.
  Status Create(const char* glsl_code);
  Status Create(const uint32_t* spv_code, uint32_t spv_size);
  Status Create(const uint8_t* spv_code, uint32_t spv_size);

  // Unless update-after-bind is in effect, this spoils every recording that binds the pipeline.
  Status UpdateDescriptorSet();
  // Whether `update_after_bind` was asked for and the device grants it for every binding: as
  // Create() laid out the set, once it has; before, false while a binding lacks its resources.
  bool IsUpdateAfterBindInEffect() const;

  // Records the binding of the pipeline and of its set.
  void Bind(VkCommandBuffer command_buffer) const;

  bool created() const { return descriptor_set_ != VK_NULL_HANDLE; }
  VkPipelineLayout layout() const { return pipeline_layout_.get(); }
  // Of size 0 until SetPushConstantRange().
  const VkPushConstantRange& push_constant_range() const { return push_constant_range_; }

  // The work-group size. If both are set, the kernel gets them, and a depth of 1, as its
  // specialisation constants 1, 2 and 3; Create() refuses a size beyond the device's limits.
  uint32_t local_size_x = 0;
  uint32_t local_size_y = 0;
  bool update_after_bind = false;

 private:
  struct Binding {
    VkDescriptorType type() const;
    uint32_t count() const;

    uint32_t binding;
    Resources resources;
  };

  Status CreateFromModule(VkShaderModule module);
  Status CheckBindings(std::string_view function) const;
  Status CheckLayout(std::string_view function) const;
  Status RefuseIfCreated() const;
  bool GrantsUpdateAfterBind() const;
  Status CheckWorkGroup() const;
  Status CreateSetLayout();
  Status CreatePipelineLayout();
  Status CreatePipeline(VkShaderModule module);
  Status CreateDescriptorSet();

  std::shared_ptr<VulkanDevice> device_;
  std::vector<Binding> bindings_;                     // In the order in which they were last set.
  std::vector<VkDescriptorSetLayoutBinding> layout_;  // As Create() laid out the set.
  bool update_after_bind_in_effect_ = false;          // Decided with the layout.
  VkPushConstantRange push_constant_range_{};
  UniqueHandle<VkDescriptorPool, vkDestroyDescriptorPool> descriptor_pool_;
  VkDescriptorSet descriptor_set_ = VK_NULL_HANDLE;  // Freed before its pool.
  UniqueHandle<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout> set_layout_;
  UniqueHandle<VkPipelineLayout, vkDestroyPipelineLayout> pipeline_layout_;
  UniqueHandle<VkPipeline, vkDestroyPipeline> pipeline_;
};

}  // namespace hqc
