#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tvq {
class CameraSwingMotion;
}

namespace qelrender {

using ByteBuffer = std::shared_ptr<std::vector<char>>;

// Whether a cached state can be restored, tried on a throwaway object. None logs for a missing
// input; each logs one error line when the stored data is refused, damaged or cut short.
struct StabilizerUtil {
  static bool CanLoadStabFromCachedBuffer(int gyroType, int filterType, const ByteBuffer& buffer);
  static bool CanLoadBulletTimeFromCachedBuffer(int gyroType, const ByteBuffer& buffer);
  static bool CanLoadStabFromCachedFile(int gyroType, int filterType, const std::string& path);
};

// One swing of the camera, between two gyro times in seconds.
struct SwingPeriod {
  bool isClockWise = false;
  double end = 0;
  double start = 0;
};

// The strongest swings of an analysis, at most `maxPeriods`, strongest first. A flag list that does
// not match the swings is a fatal check.
std::vector<SwingPeriod> LargestSwingPeriods(const tvq::CameraSwingMotion& motion, int maxPeriods);
// 1 when a clockwise period holds `t` (seconds), 2 when a counter-clockwise one does, 0 when none.
int SwingDirectionAt(const std::vector<SwingPeriod>& periods, double t);

// Whether a lens offset suits a stabilisation type: most need two lenses, a few one.
bool CheckOffsetSupportStabType(const std::string& offset, int stabType);

}  // namespace qelrender
