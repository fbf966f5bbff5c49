/*
 * Builds a HardwareProvider whose hooks answer from the description in a FakeMachine. Each hook
 * holds its own copy of that description, so a provider can outlive the machine it came from and
 * does not see later edits to it. For AMF the path runs from a Runtime to its context, then to a
 * Codec looked up by component id, and on to that codec's capabilities.
 */
#include "fake_machine.h"

#include <cstring>

#include "platform/direct3d/host_device.h"

namespace tvq::test {
namespace {

struct Adapter final : d3d::Adapter {
  explicit Adapter(FakeGpu gpu) : gpu(std::move(gpu)) {}
  d3d::Result GetDesc(d3d::AdapterDesc& desc) const override {
    // `shared_mb` has 64 bits, so the default of 3968 MB becomes 4160749568 bytes without
    // overflow. The description is filled in even when vendor 0 makes the call fail.
    desc = {gpu.name, gpu.vendor, 7, 128 << 20, gpu.shared_mb << 20};
    return gpu.vendor != 0 ? d3d::kOk : d3d::kFailed;
  }
  bool HasOutput() const override { return gpu.has_output; }
  std::shared_ptr<d3d::Device> CreateDevice(std::span<const d3d::FeatureLevel>) const override {
    return std::make_shared<d3d::HostDevice>();
  }

  FakeGpu gpu;
};

struct Codec final : amf::Component, amf::Caps {
  explicit Codec(FakeAmfCodec codec) : codec(std::move(codec)) {}
  amf::Result GetCaps(std::unique_ptr<amf::Caps>& caps) override {
    // The caller owns what it gets, so the codec hands out a copy of itself in its role as Caps.
    caps = std::make_unique<Codec>(codec);
    return amf::kOk;
  }
  amf::Result GetInputCaps(amf::IoCaps& caps) const override {
    caps = {8192, 4352};
    return amf::kOk;
  }
  amf::Result GetOutputCaps(amf::IoCaps& caps) const override {
    caps = {4096, 2176};
    return amf::kOk;
  }
  std::optional<amf::Variant> GetProperty(std::wstring_view name) const override {
    const auto property = codec.properties.find(std::wstring(name));
    if (property == codec.properties.end()) return std::nullopt;
    return property->second;
  }
  amf::AccelerationType GetAccelerationType() const override { return codec.acceleration; }

  FakeAmfCodec codec;
};

struct Runtime final : amf::Runtime, amf::Context {
  explicit Runtime(FakeMachine machine) : machine(std::move(machine)) {}
  uint64_t QueryVersion() const override { return machine.amf_version; }
  amf::Result CreateContext(std::unique_ptr<amf::Context>& context) override {
    context = std::make_unique<Runtime>(machine);
    return amf::kOk;
  }
  amf::Result InitDX11(std::shared_ptr<d3d::Device> device, int) override {
    return device ? amf::kOk : amf::kFailed;
  }
  amf::Result CreateComponent(std::wstring_view id,
                              std::unique_ptr<amf::Component>& component) override {
    const auto codec = machine.amf_codecs.find(std::wstring(id));
    if (codec == machine.amf_codecs.end()) return amf::kFailed;
    component = std::make_unique<Codec>(codec->second);
    return amf::kOk;
  }

  FakeMachine machine;
};

}  // namespace

HardwareProvider FakeMachine::Provider() const {
  HardwareProvider provider;
  provider.cpuid = [*this](uint32_t leaf) {
    if (leaf != 0) return CpuidRegisters{.eax = cpu_signature};
    uint32_t text[3];
    // Leaf 0 spells the vendor in the order ebx, edx, ecx: "Genu", "ineI", "ntel". Twelve bytes
    // are copied whatever the string's length, so `cpu_vendor` needs twelve characters.
    std::memcpy(text, cpu_vendor.data(), sizeof(text));
    return CpuidRegisters{.ebx = text[0], .ecx = text[2], .edx = text[1]};
  };
  provider.list_adapters = [*this](d3d::AdapterList& adapters) {
    for (const FakeGpu& gpu : gpus) adapters.push_back(std::make_shared<Adapter>(gpu));
    return d3d::kOk;
  };
  provider.load_amf = [*this](std::shared_ptr<amf::Runtime>& runtime) {
    // Version 0 goes to the platform's own loader, whose answer is passed on.
    if (amf_version == 0) return amf::LoadRuntime(runtime);
    runtime = std::make_shared<Runtime>(*this);
    return amf::kOk;
  };
  return provider;
}

}  // namespace tvq::test
