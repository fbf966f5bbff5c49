#pragma once

#include <memory>

#include "gpu/vulkan/resource/vulkan_texture.h"

namespace hqc {

// The textures of the default device whose memory OpenGL imports, kept by their handles until they
// are released. Thread-safe.
//
// A handle belongs to the caller, who keeps it open until after Release(). OpenGL takes over the
// descriptor that it imports, so it must be given a duplicate. The images are always in the general
// layout, and the two APIs take turns by waiting: on the submission's fence, and with glFinish().
class VulkanGlSharedTexture {
 public:
  enum FormatCode : int { kR8 = 1, kRgba8 = 2 };

  // `usage` holds Vulkan's image usage bits: sampled or storage, or both, and perhaps the transfer
  // bits; others are refused, as are null pointers. The tiling is linear on AMD devices and
  // optimal on others.
  static Status Create(int width, int height, int format, int usage, SharedMemoryHandle* handle,
                       int* memory_size);

  // Null for an unknown handle and for a texture that differs. A side of 0 matches any, and one
  // common bit of usage is enough.
  static std::shared_ptr<VulkanTexture> GetTexture(SharedMemoryHandle handle, int width, int height,
                                                   int format, int usage);

  static void Release(SharedMemoryHandle handle);
};

}  // namespace hqc
