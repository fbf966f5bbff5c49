/*
 * Connects the hardware probes to the real machine: the CPUID instruction, the DRM adapter list
 * and the AMF runtime loader.
 */
#include "media/toolbox/hwaccel/hardware_provider.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/direct3d/drm_adapters.h"

namespace tvq {
namespace {

CpuidRegisters Cpuid([[maybe_unused]] uint32_t leaf) {
  CpuidRegisters registers;
#if defined(__x86_64__) || defined(__i386__)
  // For a leaf beyond the processor's highest, __get_cpuid writes nothing, so the registers keep
  // their zeros and its return value can be ignored.
  __get_cpuid(leaf, &registers.eax, &registers.ebx, &registers.ecx, &registers.edx);
#endif
  return registers;
}

}  // namespace

const HardwareProvider& HardwareProvider::System() {
  static const HardwareProvider system{
      .cpuid = Cpuid,
      .list_adapters = [](auto& adapters) { return platform::d3d::ListDrmAdapters(adapters); },
      .load_amf = platform::amf::LoadRuntime,
  };
  return system;
}

}  // namespace tvq
