#include "render/stabilization/stabilizer_util.h"

#include <stdexcept>

#include "asset/calibration/offset_util.h"
#include "base/file.h"
#include "base/log.h"
#include "stabilizer/gyro_stabilizer.h"
#include "viewpath/analysis/bullet_viewport_alys.h"

namespace qelrender {

bool StabilizerUtil::CanLoadStabFromCachedBuffer(int gyroType, int filterType,
                                                 const ByteBuffer& buffer) {
  if (!buffer || buffer->empty()) return false;
  auto stabilizer = std::make_shared<tvq::Stabilizer::GyroStabilizer>(gyroType, filterType, true);
  bool loaded = false;
  try {
    loaded = stabilizer->DeserializeFromBuffer(*buffer);
  } catch (const std::exception&) {
    loaded = false;
  }
  if (!loaded) LOG(E) << "GyroData Cache Buff is invalid.";
  return loaded;
}

bool StabilizerUtil::CanLoadBulletTimeFromCachedBuffer(int gyroType, const ByteBuffer& buffer) {
  if (!buffer || buffer->empty()) return false;
  auto analysis = std::make_shared<tvq::BulletViewportAlys>(gyroType, 1);
  bool loaded = false;
  try {
    loaded = analysis->Deserialize(*buffer);
  } catch (const std::exception&) {
    loaded = false;
  }
  if (!loaded) LOG(E) << "BulletTime Cache Buff is invalid.";
  return loaded;
}

bool StabilizerUtil::CanLoadStabFromCachedFile(int gyroType, int filterType,
                                               const std::string& path) {
  if (path.empty() || !chisel::IsFile(path)) return false;
  auto stabilizer = std::make_shared<tvq::Stabilizer::GyroStabilizer>(gyroType, filterType, true);
  const bool loaded = stabilizer->LoadFromFile(path);
  if (!loaded) LOG(E) << "GyroData Cache serialized file is invalid.";
  return loaded;
}

bool CheckOffsetSupportStabType(const std::string& offset, int stabType) {
  if (offset.empty()) return true;
  if (stabType == -2 || stabType == -1 || stabType == 5 || stabType == 6 || stabType == 15) {
    return true;
  }
  const uint32_t lenses = OffsetUtil::GetLensCount(offset);
  if (lenses == 0) {
    LOG(E) << "offset: " << offset << " lens count <= 0";
    return false;
  }
  if (lenses == 1) return stabType == 4 || stabType == 8 || stabType == 9;
  return stabType == 0 || stabType == 1 || stabType == 2;
}

}  // namespace qelrender
