// Display adapters, as DXGI presents them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/direct3d/device.h"

namespace platform::d3d {

struct AdapterDesc {
  std::string description;  // UTF-8.
  uint32_t vendor_id = 0;   // PCI ids.
  uint32_t device_id = 0;
  uint64_t dedicated_video_memory = 0;  // Bytes.
  uint64_t shared_system_memory = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  [[nodiscard]] virtual Result GetDesc(AdapterDesc& desc) const = 0;
  // Whether a display is attached.
  virtual bool HasOutput() const = 0;
  // A device of the first of `levels` that the adapter supports; null on failure.
  virtual std::shared_ptr<Device> CreateDevice(std::span<const FeatureLevel> levels) const = 0;
};

// The primary adapter comes first.
using AdapterList = std::vector<std::shared_ptr<const Adapter>>;

}  // namespace platform::d3d
