/*
 * Creates a buffer with memory bound to it and moves bytes or matrices between the host and that
 * memory. A host transfer takes the stage buffer's memory if its direction has one, otherwise the
 * buffer's own, checks the request against that allocation and only then writes or reads. With a
 * stage buffer the pixels need a second step on the device: CopyFromStageBuffer has to run after
 * an upload, and CopyToStageBuffer has to finish before a download.
 */
#include "gpu/vulkan/resource/vulkan_buffer.h"

#include <algorithm>

#include "gpu/vulkan/resource/host_image.h"
#include "gpu/vulkan/resource/layout_transition.h"
#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {
namespace {

constexpr std::string_view kUpload = "hqc::VulkanBuffer::Upload";
constexpr std::string_view kDownload = "hqc::VulkanBuffer::Download";

// Orders all earlier commands before all later ones and makes earlier writes visible to them.
// CopyToBuffer is not told what ran before or what follows, so it cannot name narrower stages.
constexpr VulkanBufferLayoutTransition kFullBarrier{
    .src_access_mask = VK_ACCESS_MEMORY_WRITE_BIT,
    .dst_access_mask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
    .src_stage_mask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
    .dst_stage_mask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
};

// By division, since the product of the three may overflow.
bool Holds(const DeviceMemory& memory, uint64_t width, uint64_t height, size_t pixel_bytes) {
  // The quotient is the number of whole pixels that fit: 100 bytes hold 8 pixels of 12 bytes, so 4
  // by 2 passes and 3 by 3 does not. An empty matrix counts 0 pixels and fits.
  return width * height <= memory.size() / pixel_bytes;
}

Status CheckPacked(std::string_view function, const std::string& name, const cv::Mat& image,
                   const DeviceMemory& memory) {
  // OpenCV gives a matrix of more than two dimensions -1 rows and -1 columns. In Holds these wrap
  // to a product of 1, which would pass, so the dimensions need a test of their own.
  return Refuse(function, {{image.dims > 2, name + ".dims > 2"},
                           {!Holds(memory, image.cols, image.rows, PixelBytes(image)),
                            "mem_reqs.size < " + name + ".rows * " + name + ".cols * " + name +
                                ".elemSize()"}});
}

Status CheckPackedChannel(std::string_view function, const std::string& name, const cv::Mat& image,
                          int channel, int channels, const DeviceMemory& memory) {
  HQC_RETURN_IF_ERROR(CheckChannel(function, name, image, channel));
  // The memory must hold all four channels, however many the matrix has: 640 by 480 of CV_8UC1
  // needs 640 * 480 * 4 = 1228800 bytes.
  return Refuse(
      function,
      {{channels != kDeviceChannels, "channels != 4"},
       {!Holds(memory, image.cols, image.rows, kDeviceChannels * image.elemSize1()),
        "mem_reqs.size < " + name + ".rows * " + name + ".cols * 4 * " + name + ".elemSize1()"}});
}

Status CheckPackedRegion(std::string_view function, const std::string& name, const cv::Mat& image,
                         cv::Point offset, cv::Size whole, const DeviceMemory& memory) {
  HQC_RETURN_IF_ERROR(CheckRegion(function, name, image, offset.x, offset.y,
                                  {whole.width, whole.height, "tex_w", "tex_h"}));
  // The whole image has to fit, not just the part that the matrix covers: a 10 by 10 patch of
  // CV_8UC4 in an image of 100 by 50 needs 20000 bytes.
  return Refuse(function, {{!Holds(memory, whole.width, whole.height, PixelBytes(image)),
                            "mem_reqs.size < tex_w * tex_h * " + name + ".elemSize()"}});
}

// `width` is that of the image in the buffer, which sets the row pitch, and may exceed the
// matrix's. For CV_8UC4 and a width of 100 the pitch is 400 bytes, so a matrix at (3, 2) begins at
// byte 2 * 400 + 3 * 4 = 812.
PixelPlacement PackedRegion(const cv::Mat& image, int width, int x, int y) {
  return PixelPlacement::Region(image, 0, width * PixelBytes(image), x, y);
}

// The pitch counts four channels per pixel whatever the matrix has: 640 columns of CV_8UC1 lie in
// rows of 2560 bytes.
PixelPlacement PackedChannel(const cv::Mat& image, int channel) {
  return PixelPlacement::Channel(image, 0, image.cols * image.elemSize1() * kDeviceChannels,
                                 channel);
}

void RecordCopy(VkCommandBuffer command_buffer, const VulkanBuffer& from, const VulkanBuffer& to) {
  // Both offsets are 0. If the destination is larger, its bytes beyond the source's size keep
  // their values.
  const VkBufferCopy region{.size = std::min(from.size(), to.size())};
  vkCmdCopyBuffer(command_buffer, from.handle(), to.handle(), 1, &region);
}

}  // namespace

Status VulkanBuffer::Create(uint32_t size, VkBufferUsageFlags usage,
                            VkMemoryPropertyFlags memory_properties,
                            VkDescriptorType descriptor_type) {
  HQC_RETURN_IF_ERROR(Refuse("hqc::VulkanBuffer::Create", {{size == 0, "0 == size"}}));
  // The size asked for, while the allocation may be larger. Recorded copies go by this one, since
  // they must stay within the buffer; host transfers are checked against the allocation.
  size_ = size;
  const VkDevice device = device_->handle();
  const uint32_t family = device_->queue_family_index();
  // With exclusive sharing Vulkan ignores the list of queue families.
  const VkBufferCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
      .size = size,
      .usage = usage,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .queueFamilyIndexCount = 1,
      .pQueueFamilyIndices = &family,
  };
  HQC_RETURN_IF_ERROR(
      VulkanStatus(buffer_.Create(vkCreateBuffer, device, info), "vkCreateBuffer failed!"));
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device, handle(), &requirements);
  HQC_RETURN_IF_ERROR(memory_.Allocate(*device_, requirements, memory_properties));
  // The offset is 0 because the allocation serves this buffer alone.
  HQC_RETURN_IF_ERROR(VulkanStatus(vkBindBufferMemory(device, handle(), memory_.handle(), 0),
                                   "vkBindBufferMemory failed!"));
  descriptor_type_ = descriptor_type;
  return {};
}

Status VulkanBuffer::Upload(const void* data, size_t size) {
  DeviceMemory& memory = UploadMemory();
  // A null pointer passes with a size of 0, where nothing is copied. A smaller size than the
  // memory's is allowed and fills the bytes from the start.
  HQC_RETURN_IF_ERROR(Refuse(kUpload, {{memory.size() < size, "mem_reqs.size < size"},
                                       {data == nullptr && size > 0, "data == nullptr"}}));
  return memory.Write(
      [&](uint8_t* bytes) { std::copy_n(static_cast<const uint8_t*>(data), size, bytes); });
}

Status VulkanBuffer::Download(void* data, size_t size) {
  const DeviceMemory& memory = DownloadMemory();
  HQC_RETURN_IF_ERROR(Refuse(kDownload, {{memory.size() < size, "mem_reqs.size < size"},
                                         {data == nullptr && size > 0, "data == nullptr"}}));
  return memory.Read(
      [&](const uint8_t* bytes) { std::copy_n(bytes, size, static_cast<uint8_t*>(data)); });
}

Status VulkanBuffer::Upload(const cv::Mat& src_image) {
  HQC_RETURN_IF_ERROR(CheckPacked(kUpload, kSourceImage, src_image, UploadMemory()));
  return WritePixels(src_image, UploadMemory(), PackedRegion(src_image, src_image.cols, 0, 0));
}

Status VulkanBuffer::Download(cv::Mat& dst_image) {
  HQC_RETURN_IF_ERROR(CheckPacked(kDownload, kDestinationImage, dst_image, DownloadMemory()));
  return ReadPixels(DownloadMemory(), PackedRegion(dst_image, dst_image.cols, 0, 0), dst_image);
}

Status VulkanBuffer::Upload(const cv::Mat& src_image, int channel, int channels) {
  HQC_RETURN_IF_ERROR(
      CheckPackedChannel(kUpload, kSourceImage, src_image, channel, channels, UploadMemory()));
  return WritePixels(src_image, UploadMemory(), PackedChannel(src_image, channel));
}

Status VulkanBuffer::Download(cv::Mat& dst_image, int channel, int channels) {
  HQC_RETURN_IF_ERROR(CheckPackedChannel(kDownload, kDestinationImage, dst_image, channel, channels,
                                         DownloadMemory()));
  return ReadPixels(DownloadMemory(), PackedChannel(dst_image, channel), dst_image);
}

Status VulkanBuffer::UploadToROI(const cv::Mat& src_image, int offset_x, int offset_y, int tex_w,
                                 int tex_h) {
  HQC_RETURN_IF_ERROR(CheckPackedRegion("hqc::VulkanBuffer::UploadToROI", kSourceImage, src_image,
                                        {offset_x, offset_y}, {tex_w, tex_h}, UploadMemory()));
  return WritePixels(src_image, UploadMemory(), PackedRegion(src_image, tex_w, offset_x, offset_y));
}

Status VulkanBuffer::DownloadFromROI(cv::Mat& dst_image, int offset_x, int offset_y, int tex_w,
                                     int tex_h) {
  HQC_RETURN_IF_ERROR(CheckPackedRegion("hqc::VulkanBuffer::DownloadFromROI", kDestinationImage,
                                        dst_image, {offset_x, offset_y}, {tex_w, tex_h},
                                        DownloadMemory()));
  return ReadPixels(DownloadMemory(), PackedRegion(dst_image, tex_w, offset_x, offset_y),
                    dst_image);
}

// The buffer must have been created before: until then `size_` is 0, which Create refuses.
// Coherent memory lets the host's writes reach the device without a flush.
Status VulkanBuffer::CreateUploadStageBuffer() {
  return MakeStageBuffer(device_, size_, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, upload_stage_buffer_);
}

// Needs `size_` as the upload side does. Cached memory makes the host's reads fast.
Status VulkanBuffer::CreateDownloadStageBuffer() {
  return MakeStageBuffer(device_, size_, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                         VK_MEMORY_PROPERTY_HOST_CACHED_BIT, download_stage_buffer_);
}

// Without a stage buffer this only logs, and the command buffer stays as it was.
void VulkanBuffer::CopyFromStageBuffer(VkCommandBuffer command_buffer) const {
  if (HasUploadStage(upload_stage_buffer_))
    RecordCopy(command_buffer, *upload_stage_buffer_, *this);
}

void VulkanBuffer::CopyToStageBuffer(VkCommandBuffer command_buffer) const {
  if (HasDownloadStage(download_stage_buffer_))
    RecordCopy(command_buffer, *this, *download_stage_buffer_);
}

void VulkanBuffer::CopyToBuffer(VkCommandBuffer command_buffer,
                                const std::shared_ptr<VulkanBuffer>& destination) const {
  // Both conditions are evaluated before Refuse is called, so the second must test `destination`
  // again before it looks inside.
  const Status status =
      Refuse("hqc::VulkanBuffer::CopyToBuffer",
             {{!destination, "nullptr == destination"},
              {!buffer_ || !(destination && destination->buffer_), "!buffer_", kUninited}});
  if (!status.ok()) return;
  // The destination's barrier orders earlier writes before the copy's own, and the source's makes
  // earlier writes visible to the copy. The last barrier lets later commands see the result; since
  // it spans all stages, it also keeps later writes to the source behind the copy.
  kFullBarrier.Apply(command_buffer, destination->handle(), 0, VK_WHOLE_SIZE);
  kFullBarrier.Apply(command_buffer, handle(), 0, VK_WHOLE_SIZE);
  RecordCopy(command_buffer, *this, *destination);
  kFullBarrier.Apply(command_buffer, destination->handle(), 0, VK_WHOLE_SIZE);
}

Status MakeStageBuffer(std::shared_ptr<VulkanDevice> device, uint32_t size,
                       VkBufferUsageFlags usage, VkMemoryPropertyFlags memory_properties,
                       std::shared_ptr<VulkanBuffer>& stage) {
  // Lets go of the former stage buffer at once, even if the new one then fails. No submitted copy
  // may still be using it.
  stage = std::make_shared<VulkanBuffer>(std::move(device));
  Status status =
      stage->Create(size, usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | memory_properties,
                    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
  // A half-made stage buffer would be chosen by UploadMemory or DownloadMemory. With null they
  // fall back to the buffer's own memory.
  if (!status.ok()) stage.reset();
  return status;
}

bool HasUploadStage(const std::shared_ptr<VulkanBuffer>& stage) {
  LOG_IF(E, !stage) << "hqc: no in stage buffer, cann't copy from stage buffer";
  return stage != nullptr;
}

bool HasDownloadStage(const std::shared_ptr<VulkanBuffer>& stage) {
  LOG_IF(E, !stage) << "hqc: no out stage buffer, cann't copy to stage buffer";
  return stage != nullptr;
}

}  // namespace hqc
