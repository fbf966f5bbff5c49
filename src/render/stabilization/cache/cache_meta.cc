/*
 * Writes and reads the fixed sequence of header fields that opens a cache file, and compares two
 * headers by value.
 */
#include "render/stabilization/cache/cache_meta.h"

#include <vector>

#include "render/stabilization/cache/file_handle.h"

namespace qelrender {

// Read takes the fields in this same order, so a change here needs the same change there. With the
// name "NoName" the header takes 38 bytes: eight integers and six characters.
void CacheMeta::Write(File& file) const {
  file.WriteInt(kMagic);
  file.WriteInt(kind);
  file.WriteInt(static_cast<int32_t>(name.size()));
  file.WriteChar(name.data(), name.size());
  file.WriteInt(rangeSeconds);
  file.WriteInt(filterType);
  file.WriteInt(hasShutterSpeeds ? 1 : 0);
  file.WriteInt(hasSwingMotions ? 1 : 0);
  file.WriteInt(hasBulletRotations ? 1 : 0);
}

std::shared_ptr<CacheMeta> CacheMeta::Read(File& file) {
  if (file.ReadInt() != kMagic) return nullptr;
  if (file.ReadInt() != kKind) return nullptr;
  auto meta = std::make_shared<CacheMeta>();
  const uint32_t length = file.ReadUInt();
  // The length is checked before the string is allocated, so a damaged length cannot ask for
  // gigabytes.
  if (length > static_cast<uint64_t>(file.Remaining())) throw FileReadError(File::kShortChars);
  std::string name(length, '\0');
  file.ReadChars(name.data(), length);
  meta->name = std::move(name);
  meta->rangeSeconds = file.ReadInt();
  meta->filterType = file.ReadInt();
  meta->hasShutterSpeeds = file.ReadInt() != 0;
  meta->hasSwingMotions = file.ReadInt() != 0;
  meta->hasBulletRotations = file.ReadInt() != 0;
  return meta;
}

bool operator==(const std::shared_ptr<CacheMeta>& a, const std::shared_ptr<CacheMeta>& b) {
  // Two nulls are equal; a null and a header are not.
  if (!a || !b) return !a && !b;
  return a->kind == b->kind && a->name == b->name && a->rangeSeconds == b->rangeSeconds &&
         a->filterType == b->filterType && a->hasShutterSpeeds == b->hasShutterSpeeds &&
         a->hasSwingMotions == b->hasSwingMotions && a->hasBulletRotations == b->hasBulletRotations;
}

}  // namespace qelrender
