/*
 * Answers device queries from a record that is filled once, on a short-lived thread with its own
 * offscreen context, and only read afterwards. Both queries go through Probe, so the first one
 * pays for the set-up and blocks until that thread has been joined.
 */
#include "render/model/gpu_limits.h"

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "engine/gfx/gfx.h"
#include "render/model/offscreen_env.h"
#include "render/object/engine_logger.h"

namespace qelrender {
namespace {

// Codes 0 to 17 are asked of the engine; IsFeatureSupport answers false for a code outside that
// range.
constexpr int kFeatureCount = 18;

struct Record {
  std::map<int, int> limits;
  std::set<int> features;
};

const Record& Probe() {
  static Record record;
  static std::once_flag once;
  RegisterEngineLogger();
  std::call_once(once, [] {
    // The GL context lives and dies on this thread only.
    std::thread([] {
      // These zeros stand when the set-up fails, so a known code then gives 0, while -1 is kept
      // for unknown codes.
      record.limits = {{GPULimits::kMaxTextureSize, 0},
                       {GPULimits::kGraphicsAvailable, 0},
                       {GPULimits::kReserved, 0}};
      qelengine::OffscreenEnv env;
      env.Setup(env.context(), 1, nullptr, true);
      qelengine::Gfx* gfx = env.gfx();
      if (gfx->IsValid()) {
        record.limits[GPULimits::kGraphicsAvailable] = 1;
        record.limits[GPULimits::kMaxTextureSize] = gfx->QueryCapability(0);
        for (int code = 0; code < kFeatureCount; ++code) {
          if (gfx->QueryFeature(static_cast<qelengine::GfxFeature::Code>(code))) {
            record.features.insert(code);
          }
        }
        gfx->Discard();
      }
    }).join();
  });
  return record;
}

}  // namespace

int GPULimits::QueryGPULimit(int code) {
  const Record& record = Probe();
  const auto it = record.limits.find(code);
  if (it != record.limits.end()) return it->second;
  LOG(E) << "QueryGPULimit, invalid query code:" << code;
  return -1;
}

bool GPULimits::IsFeatureSupport(int feature) { return Probe().features.contains(feature); }

}  // namespace qelrender
