/*
 * Each cache check restores the data into a temporary stabiliser or analysis that dies with the
 * call, so the caller learns only whether the data loads and must load it again to use it. The
 * swing helpers work in sequence: one turns an analysis into a list of periods, the other looks a
 * time up in that list. The lens check stands apart from both.
 */
#include "render/stabilization/stabilizer_util.h"

#include <stdexcept>

#include "asset/calibration/offset_util.h"
#include "base/file.h"
#include "base/log.h"
#include "stabilizer/gyro_stabilizer.h"
#include "viewpath/analysis/bullet_viewport_alys.h"
#include "viewpath/analysis/camera_swing_motion.h"

namespace qelrender {

bool StabilizerUtil::CanLoadStabFromCachedBuffer(int gyroType, int filterType,
                                                 const ByteBuffer& buffer) {
  if (!buffer || buffer->empty()) return false;
  auto stabilizer = std::make_shared<tvq::Stabilizer::GyroStabilizer>(gyroType, filterType, true);
  bool loaded = false;
  // A throw derived from std::exception and a plain false end the same way, in one error line and
  // a false result.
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

std::vector<SwingPeriod> LargestSwingPeriods(const tvq::CameraSwingMotion& motion, int maxPeriods) {
  std::vector<uint8_t> clockwise;
  const auto periods = motion.GetLargestSwings(clockwise, maxPeriods);
  // The loop below indexes both lists with one counter, so each period needs its own flag.
  if (clockwise.size() != periods.size()) {
    TVQ_CHECK_FAILED("isClockWise.size() == properClockWise.size()")
        << "motion trail size() MUST equal with peroid size()";
  }
  std::vector<SwingPeriod> swings(periods.size());
  for (size_t i = 0; i < periods.size(); ++i) {
    // The source pair holds start then end, while SwingPeriod declares end before start: a pair
    // (2.0, 3.5) must be passed as 3.5, 2.0.
    swings[i] = {clockwise[i] != 0, periods[i].second, periods[i].first};
  }
  return swings;
}

int SwingDirectionAt(const std::vector<SwingPeriod>& periods, double t) {
  for (const SwingPeriod& period : periods) {
    // Both ends count as inside. Where periods overlap, the earlier entry decides, which is the
    // stronger swing in a list from LargestSwingPeriods.
    if (period.start <= t && t <= period.end) return period.isClockWise ? 1 : 2;
  }
  return 0;
}

bool CheckOffsetSupportStabType(const std::string& offset, int stabType) {
  if (offset.empty()) return true;
  // These types pass before the lenses are counted, so the content of the offset does not matter
  // to them.
  if (stabType == -2 || stabType == -1 || stabType == 5 || stabType == 6 || stabType == 15) {
    return true;
  }
  const uint32_t lenses = OffsetUtil::GetLensCount(offset);
  if (lenses == 0) {
    LOG(E) << "offset: " << offset << " lens count <= 0";
    return false;
  }
  // Type 4 passes with one lens and fails with two; type 0 does the reverse. Three or more lenses
  // are treated like two.
  if (lenses == 1) return stabType == 4 || stabType == 8 || stabType == 9;
  return stabType == 0 || stabType == 1 || stabType == 2;
}

}  // namespace qelrender
