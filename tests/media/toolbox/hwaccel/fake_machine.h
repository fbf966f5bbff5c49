// A machine of the test's own making, for the hardware probes to ask.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "media/toolbox/hwaccel/hardware_provider.h"

namespace tvq::test {

namespace amf = platform::amf;
namespace d3d = platform::d3d;

struct FakeGpu {
  uint32_t vendor = 0;  // 0 for an adapter that cannot be described.
  uint64_t shared_mb = 3968;
  bool has_output = true;
  std::string name = "gpu";
};

struct FakeAmfCodec {
  amf::AccelerationType acceleration = amf::kHardware;
  std::map<std::wstring, amf::Variant> properties = {};
};

struct FakeMachine {
  HardwareProvider Provider() const;

  std::vector<FakeGpu> gpus = {};  // Each has 128 MB of its own.
  uint32_t cpu_signature = 0;
  std::string cpu_vendor = "GenuineIntel";
  uint64_t amf_version = 0;  // 0 for no runtime.
  // By component id. Each takes 8192 × 4352 on its input side and 4096 × 2176 on its output side.
  std::map<std::wstring, FakeAmfCodec> amf_codecs = {};
};

constexpr uint32_t Family6(uint32_t model) {
  return (model >> 4) << 16 | 6 << 8 | (model & 15) << 4;
}

}  // namespace tvq::test
