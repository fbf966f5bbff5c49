/*
 * Turns a slice cache into JSON text followed by the MD5 of that text, and back. Reading checks
 * and strips the digest, parses the rest, then checks version, sizes and blocks. Each failure on
 * the way, JSON exceptions included, gives null, so a caller gets a whole record or none.
 */
#include "media/iosource/file_cache/meta_persistent_util.h"

#include "base/file.h"
#include "base/log.h"
#include "media/iosource/cache/cache_clock.h"
#include "media/iosource/cache/md5.h"
#include "media/iosource/cache/stored_json.h"

namespace tvq {
namespace {

using nlohmann::json;

// A file of another version is refused, and the next set-up of its folder deletes it with its
// slices. Raise this when the stored layout changes its meaning.
constexpr int kVersion = 7;
// 104,857,600 bytes. The bound matters because an open slice holds its whole file in memory.
constexpr int64_t kMaxSliceFileSize = 100 << 20;
// Beyond any disk, and small enough for the sizes of a folder's caches to be added up.
constexpr int64_t kMaxDiskSpaceSize = int64_t{1} << 44;

// Runs `parse` on the file's JSON text.
template <typename Parse>
auto Load(const std::string& path, Parse parse) -> decltype(parse(path)) {
  const std::string text = MetaPersistentUtil::ReadJsonContent(path);
  // Empty text is how `ReadJsonContent` reports a missing, unreadable or damaged file.
  if (text.empty()) return nullptr;
  try {
    return parse(text);
  } catch (const json::exception& error) {
    LOG(E) << "load file cache database: " << path << " failed: " << error.id
           << ", desc: " << error.what();
    return nullptr;
  }
}

bool HasValidSizes(const BasicMetaInfo& meta) {
  if (meta.filesize <= 0) {
    LOG(W) << "invalid filesize " << meta.filesize;
  } else if (meta.sliceFileSize > kMaxSliceFileSize || !meta.CanBeSliced()) {
    LOG(W) << "invalid sliceFileSize " << meta.sliceFileSize;
  } else if (meta.diskSpaceSize < 0 || meta.diskSpaceSize > kMaxDiskSpaceSize) {
    LOG(W) << "invalid diskSpaceSize " << meta.diskSpaceSize;
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool MetaPersistentUtil::Serialize(const std::string& path,
                                   const std::shared_ptr<SimpleSliceCache>& cache) {
  if (!cache) {
    LOG(E) << "!!Serialize with null cache info";
    return false;
  }
  const auto& meta = cache->GetCacheInfo();
  CHECK(meta != nullptr);
  // The manager treats 0 as an unknown age that does not expire, so a record is not stored with
  // it.
  if (meta->createTime == 0) meta->createTime = CacheClockNow();

  json blocks = json::array();
  for (const auto& block : cache->GetBlockList()->entries()) {
    blocks.push_back({{"offset", block.offset}, {"dataSize", block.size}});
  }
  std::string content = StoredJsonText({
      {"version", kVersion},
      {"uri", meta->uri},
      {"hashKey", meta->hashKey},
      {"filesize", meta->filesize.load()},
      {"seekable", meta->seekable.load()},
      {"createTime", meta->createTime.load()},
      {"lastAccessTime", meta->lastAccessTime.load()},
      {"sliceFileSize", kSliceFileSize},
      {"diskSpaceSize", meta->diskSpaceSize.load()},
      {"blockList", blocks},
  });
  // The digest must come last and cover all that precedes it. A text of 500 characters makes a
  // file of 532.
  content += Md5Hex(content);
  if (!chisel::WriteFile(path, content.data(), content.size())) {
    LOG(E) << "failed to write database: " << path;
    return false;
  }
  return true;
}

std::string MetaPersistentUtil::ReadJsonContent(const std::string& path) {
  if (!chisel::IsFile(path)) return {};
  std::string content;
  if (!chisel::ReadFileToString(path, content)) {
    LOG(E) << "read file cache database: " << path << " failed";
    return {};
  }
  // Also guards the unsigned subtraction below, which would wrap for a file shorter than the
  // digest. A file of just the digest's length has no text and is refused too.
  if (content.size() <= Md5HexLength()) {
    LOG(E) << "json file size too small: " << content.size() << " path:" << path;
    return {};
  }
  std::string text = content.substr(0, content.size() - Md5HexLength());
  if (!content.ends_with(Md5Hex(text))) {
    LOG(E) << "json file md5 mismatch, path:" << path;
    return {};
  }
  return text;
}

// The object is not const because `operator[]` then adds a missing key as null instead of being
// undefined. A missing string so throws a type error, which `Load` catches.
std::shared_ptr<BasicMetaInfo> MetaPersistentUtil::ParseBasicMediaInfo(json& object) {
  // Checked before the other fields are read, as these may differ in another version.
  if (const auto version = StoredInteger<int32_t>(object["version"]); version != kVersion) {
    LOG(W) << "cache version not match, expect: " << kVersion << ", current: " << version;
    return nullptr;
  }
  const auto uri = object["uri"].get<std::string>();
  const auto hash_key = object["hashKey"].get<std::string>();
  const auto filesize = StoredInteger<int64_t>(object["filesize"]);
  const auto seekable = StoredInteger<int32_t>(object["seekable"]);
  auto meta = std::make_shared<BasicMetaInfo>(uri, filesize, seekable, hash_key);
  meta->lastAccessTime = StoredInteger<int64_t>(object["lastAccessTime"]);
  meta->createTime = StoredInteger<int64_t>(object["createTime"]);
  meta->sliceFileSize = StoredInteger<int64_t>(object["sliceFileSize"]);
  meta->diskSpaceSize = StoredInteger<int64_t>(object["diskSpaceSize"]);
  return HasValidSizes(*meta) ? meta : nullptr;
}

std::shared_ptr<SimpleSliceCache> MetaPersistentUtil::DeserializeContent(const std::string& text) {
  json object = json::parse(text);
  const auto meta = ParseBasicMediaInfo(object);
  if (!meta) return nullptr;

  const auto blocks = std::make_shared<SimpleEntryList>();
  // A missing list reads as null, over which the loop makes no turn.
  for (json& block : object["blockList"]) {
    const auto offset = StoredInteger<int64_t>(block["offset"]);
    blocks->Append(offset, StoredInteger<int64_t>(block["dataSize"]));
  }
  auto cache = std::make_shared<SimpleSliceCache>(meta);
  // Blocks that cannot be built into slices void the whole file, not just themselves.
  return cache->BuildSliceList(blocks) ? cache : nullptr;
}

std::shared_ptr<SimpleSliceCache> MetaPersistentUtil::Deserialize(const std::string& path) {
  return Load(path, DeserializeContent);
}

std::shared_ptr<BasicMetaInfo> MetaPersistentUtil::DeserializeBasic(const std::string& path) {
  // The block list is not looked at, so a file may pass here that `Deserialize` refuses.
  return Load(path, [](const std::string& text) {
    json object = json::parse(text);
    return ParseBasicMediaInfo(object);
  });
}

}  // namespace tvq
