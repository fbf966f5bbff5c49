#pragma once

#include "platform/direct3d/device.h"

namespace platform::d3d {

// A device whose textures lie in host memory. It belongs to no adapter and decodes nothing: its
// owner fills the textures.
class HostDevice : public Device {
 public:
  std::unique_ptr<Texture2D> CreateTexture2D(const TextureDesc& desc) override;
  void CopySubresourceRegion(Texture2D& destination, const Texture2D& source,
                             int source_slice) override;
  Result Map(Texture2D& texture, MappedSlice& mapped) override;
  void Unmap(Texture2D& texture) override;

  // The writable memory of one slice; no memory for a slice the texture lacks.
  static MappedSlice SliceOf(Texture2D& texture, int slice);
};

}  // namespace platform::d3d
