// What the service asks the asset library about a recording. Each call parses the file anew, and
// gives nothing for one that is no video asset or no regular file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qelrender {
struct CameraModelName;
}

namespace service {

struct SourceInfo {
  int width = 0;
  int height = 0;
  const qelrender::CameraModelName* camera = nullptr;
  bool selfie = false;
};

struct ByteRange {
  int64_t offset = 0;
  int64_t size = 0;
};

std::optional<SourceInfo> ReadSourceInfo(const std::string& path);

// Where the camera trailer lies, whenever its frame can be read, even if some of its records
// cannot; a size of 0 for a recording without one.
std::optional<ByteRange> FindTrailer(const std::string& path);

}  // namespace service
