#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/amf/runtime.h"
#include "platform/direct3d/adapter.h"

namespace tvq {

struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// Everything that the hardware probes ask of a machine. A question left empty finds nothing: no
// Intel processor, no adapter, no AMF runtime.
struct HardwareProvider {
  // The machine we run on. A processor without CPUID answers zeros.
  static const HardwareProvider& System();

  std::function<CpuidRegisters(uint32_t leaf)> cpuid;
  std::function<platform::d3d::Result(platform::d3d::AdapterList&)> list_adapters;
  std::function<platform::amf::Result(std::shared_ptr<platform::amf::Runtime>&)> load_amf;
};

}  // namespace tvq
