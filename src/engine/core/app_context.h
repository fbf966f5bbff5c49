// The context that owns one of each engine module and the platform data. Engine objects hold a
// pointer to their context and reach the modules through it. Used by the thread that owns the
// engine; it takes no locks.
//
// The owner sets the platform data, sets up the core, then the graphics and input modules, and
// discards them again (graphics, input, core) before it destroys the context: the destructor frees
// the modules but discards none.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/containers/ref_counted.h"
#include "engine/core/platform_data.h"

namespace qelengine {

class Core;
class Gfx;
class Input;

// The slot type of the modules above core, which the context frees through it.
class ModuleBase {
 public:
  virtual ~ModuleBase() = default;
};

// A module slot kept free in the context; nothing reads it.
struct ReservedModule {
  uint64_t words[2] = {0, 0};
};

class AppContext {
 public:
  AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ~AppContext();

  Core* core() const { return core_; }
  // Each creates its module, not set up, on the first call; defined by the module's library.
  Gfx* gfx();
  Input* input();

  ReservedModule* reserved0() { return &reserved0_; }
  ReservedModule* reserved1() { return &reserved1_; }

  PlatformData* platformData() const { return platformData_.get(); }
  void SetPlatformData(const Ptr<PlatformData>& data) { platformData_ = data; }

  // The ratio of device to logical pixels that the display manager stored last; 1 until then.
  double DevicePixelRatio() const { return devicePixelRatio_; }
  void SetDevicePixelRatio(double ratio) { devicePixelRatio_ = ratio; }

  Ptr<PlatformData> platformData_;
  Core* core_ = nullptr;
  std::unique_ptr<ModuleBase> gfx_;
  ReservedModule reserved0_;
  std::unique_ptr<ModuleBase> input_;
  ReservedModule reserved1_;

 private:
  double devicePixelRatio_ = 1.0;
};

}  // namespace qelengine
