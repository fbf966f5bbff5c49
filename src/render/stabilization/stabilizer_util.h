#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qelrender {

using ByteBuffer = std::shared_ptr<std::vector<char>>;

// Whether a cached state can be restored, tried on a throwaway object. None logs for a missing
// input; each logs one error line when the stored data is refused, damaged or cut short.
struct StabilizerUtil {
  static bool CanLoadStabFromCachedBuffer(int gyroType, int filterType, const ByteBuffer& buffer);
  static bool CanLoadBulletTimeFromCachedBuffer(int gyroType, const ByteBuffer& buffer);
  static bool CanLoadStabFromCachedFile(int gyroType, int filterType, const std::string& path);
};

// Whether a lens offset suits a stabilisation type: most need two lenses, a few one.
bool CheckOffsetSupportStabType(const std::string& offset, int stabType);

}  // namespace qelrender
