// As much of AMD's media runtime (AMF) as asking for codec capabilities takes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/direct3d/device.h"

namespace platform::amf {

// 0 is success; failures are positive.
using Result = int;
inline constexpr Result kOk = 0;
inline constexpr Result kFailed = 1;

// Versions are compared as these numbers.
constexpr uint64_t PackVersion(uint64_t major, uint64_t minor, uint64_t release, uint64_t build) {
  return major << 48 | minor << 32 | release << 16 | build;
}

inline constexpr int kDx11_0 = 110;

enum AccelerationType : int { kNotSupported = -1, kHardware = 0, kGpu = 1, kSoftware = 2 };

using Variant = std::variant<std::monostate, bool, int64_t, double, std::string>;

// 0 for a value that is no number, or does not fit.
int64_t ToInt64(const Variant& value);

// The largest picture that one side of a component takes.
struct IoCaps {
  int max_width = 0;
  int max_height = 0;
};

class Caps {
 public:
  virtual ~Caps() = default;
  [[nodiscard]] virtual Result GetInputCaps(IoCaps& caps) const = 0;
  [[nodiscard]] virtual Result GetOutputCaps(IoCaps& caps) const = 0;
  virtual std::optional<Variant> GetProperty(std::wstring_view name) const = 0;
  virtual AccelerationType GetAccelerationType() const = 0;
};

// A decoder or an encoder.
class Component {
 public:
  virtual ~Component() = default;
  [[nodiscard]] virtual Result GetCaps(std::unique_ptr<Caps>& caps) = 0;
};

class Context {
 public:
  virtual ~Context() = default;
  // Without a device the runtime makes its own.
  [[nodiscard]] virtual Result InitDX11(std::shared_ptr<d3d::Device> device, int dx_version) = 0;
  [[nodiscard]] virtual Result CreateComponent(std::wstring_view id,
                                               std::unique_ptr<Component>& component) = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual uint64_t QueryVersion() const = 0;
  [[nodiscard]] virtual Result CreateContext(std::unique_ptr<Context>& context) = 0;
};

// Loads the runtime that drives Direct3D devices. Linux has none, so this fails.
[[nodiscard]] Result LoadRuntime(std::shared_ptr<Runtime>& runtime);

}  // namespace platform::amf
