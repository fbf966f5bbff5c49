#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qelrender {

class File;

// The header record that opens every stabilisation cache file.
struct CacheMeta {
  // The only value of the header's record kind.
  static constexpr int32_t kKind = 105;
  // The first four bytes of the file.
  static constexpr int32_t kMagic = 10298339;

  CacheMeta() = default;
  CacheMeta(std::string name, int rangeSeconds)
      : name(std::move(name)), rangeSeconds(rangeSeconds) {}

  // The header fields at the file's position.
  void Write(File& file) const;
  // Null when the magic or the kind does not match. Throws FileReadError on a short file.
  static std::shared_ptr<CacheMeta> Read(File& file);

  int32_t kind = kKind;
  std::string name = "NoName";
  int32_t rangeSeconds = 10;  // Video seconds per range of the stored gyro track.
  int32_t filterType = 10;
  bool hasShutterSpeeds = false;
  bool hasSwingMotions = false;
  bool hasBulletRotations = false;
};

bool operator==(const std::shared_ptr<CacheMeta>& a, const std::shared_ptr<CacheMeta>& b);

}  // namespace qelrender
