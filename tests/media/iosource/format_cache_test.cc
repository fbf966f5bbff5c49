#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <optional>

#include "base/base64.h"
#include "base/directory.h"
#include "helpers.h"
#include "media/iosource/cache/md5.h"
#include "media/iosource/format_cache/cached_source2.h"
#include "media/iosource/format_cache/format_cache_manager.h"
#include "media/iosource/source_errors.h"
#include "support/process.h"
#include "support/wait.h"

namespace tvq {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kUrl[] = "http://host/clip.mp4";

std::string CachedAt(FormatMemcache& cache, int64_t offset) {
  std::string bytes(100, '\0');
  size_t count = 0;
  cache.ReadData(offset, {Writable(bytes), bytes.size()}, &count);
  return bytes.substr(0, count);
}

// A blob for `kUrl` with "abc" at offset 10, made in Python. `changes` are keyword arguments.
std::vector<std::string> ForeignBlobs(const std::vector<std::string>& changes) {
  const support::TempDir dir;
  std::vector<std::string> arguments = {dir.path(), kUrl};
  arguments.insert(arguments.end(), changes.begin(), changes.end());
  support::RunPython(R"(
import base64, hashlib, json, struct, sys, zlib
url = sys.argv[2].encode()
def blob(version=4, count=1, offset=10, size=3, more_json=0, crc_high=0, tail=b'', **members):
    head = dict(uri=base64.b64encode(url).decode(), hashKey=hashlib.md5(url).hexdigest(),
                filesize=100, seekable=True)
    text = json.dumps(head | members).encode()
    body = struct.pack('<Iii', version, len(text) + more_json, count) + text
    body += struct.pack('<qi', offset, size) + b'abc' + tail
    return struct.pack('<II', zlib.crc32(body), crc_high) + body
for i, change in enumerate(sys.argv[3:]):
    open(f'{sys.argv[1]}/{i}', 'wb').write(eval(f'blob({change})'))
)",
                     arguments);
  std::vector<std::string> blobs;
  for (size_t i = 0; i < changes.size(); ++i) {
    blobs.push_back(support::ReadFile(dir / std::to_string(i)));
  }
  return blobs;
}

TEST(FormatMemcache, WritesABlobThatPythonCanRead) {
  FormatMemcache cache(std::string(kUrl) + "?token=1", "");
  cache.SetSourceInfo({1000, 1});
  cache.WriteData(20, Bytes("far"));
  cache.WriteData(3, Bytes("DEFG"));
  cache.WriteData(0, Bytes("abcde"));
  cache.WriteData(7, Bytes("h"));
  cache.WriteData(1, Bytes("B"));
  EXPECT_EQ(CachedAt(cache, 0), "abcde");
  const auto blob = cache.SerializeToMemory();
  EXPECT_EQ(CachedAt(cache, 0), "abcdeFGh");

  EXPECT_EQ(support::RunPython(R"(
import base64, hashlib, json, struct, sys, time, zlib
blob = sys.stdin.buffer.read()
crc, version, length, count = struct.unpack_from('<QIii', blob)
text, rest = blob[20:20 + length].decode(), blob[20 + length:]
head = json.loads(text)
assert crc == zlib.crc32(blob[8:]) and text == json.dumps(head, indent=1, sort_keys=True)
assert head['uri'][-1] == '\0' and abs(head['createTime'] - time.time()) < 600
url = base64.b64decode(head['uri'][:-1], validate=True)
assert head['hashKey'] == hashlib.md5(url).hexdigest()
print(version, url.decode(), head['filesize'], head['seekable'], end='')
for _ in range(count):
    offset, size = struct.unpack_from('<qi', rest)
    print('', offset, rest[12:12 + size].decode(), end='')
    rest = rest[12 + size:]
assert not rest
)",
                               {}, {reinterpret_cast<const char*>(blob->data()), blob->size()}),
            "4 http://host/clip.mp4 1000 1 0 abcdeFGh 20 far");
}

TEST(FormatMemcache, LoadsOnlySoundBlobs) {
  for (const std::string& blob : ForeignBlobs({"", "tail=b'more'", "filesize=1e300"})) {
    const auto cache = FormatMemcache::CreateFromMemory(Bytes(blob));
    ASSERT_TRUE(cache);
    EXPECT_EQ(CachedAt(*cache, 11), "bc");
    EXPECT_EQ(cache->GetUrl(), kUrl);
    EXPECT_FALSE(cache->IsDirty());
    EXPECT_FALSE(FormatMemcache::CreateFromMemory(Bytes(blob).first(blob.size() - 1)));
    EXPECT_FALSE(FormatMemcache::CreateFromMemory(Bytes(blob).first(19)));
  }

  const std::vector<std::string> damages = {
      "crc_high=1", "version=3",    "count=-1",
      "count=2",    "more_json=16", "more_json=-1",
      "offset=-1",  "offset=101",   "size=-1",
      "size=4",     "filesize=0",   "filesize=True, offset=0",
      "uri='#'",    "hashKey=None", "filesize=2**63-1, offset=2**63-2"};
  const std::vector<std::string> blobs = ForeignBlobs(damages);
  for (size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_FALSE(FormatMemcache::CreateFromMemory(Bytes(blobs[i]))) << damages[i];
  }
}

TEST(FormatMemcache, WhatALoadedBlobHoldsIsWrittenSoThatItLoadsAgain) {
  // An empty range, followed by bytes that no range claims.
  const auto cache = FormatMemcache::CreateFromMemory(Bytes(ForeignBlobs({"size=0"}).at(0)));
  ASSERT_TRUE(cache);
  EXPECT_EQ(CachedAt(*cache, 10), "");
  const auto blob = cache->SerializeToMemory();
  ASSERT_TRUE(blob);
  const auto again = FormatMemcache::CreateFromMemory({blob->data(), blob->size()});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetUrl(), kUrl);
}

TEST(FormatMemcache, GivesUpPastItsCap) {
  FormatMemcache cache(kUrl, "");
  cache.WriteData(-1, Bytes("x"));
  cache.SetSourceInfo({});
  EXPECT_FALSE(cache.IsDirty());
  const std::string half(5 << 20, 'x');
  cache.WriteData(0, Bytes(half));
  cache.WriteData(5 << 20, Bytes(half));
  EXPECT_EQ(CachedAt(cache, (10 << 20) - 1), "x");
  cache.WriteData(10 << 20, Bytes("y"));
  EXPECT_EQ(CachedAt(cache, 0), "");
  EXPECT_EQ(CachedAt(cache, 10 << 20), "");
  cache.WriteData(0, Bytes("y"));
  EXPECT_EQ(CachedAt(cache, 0), "");

  // Its end would lie past the largest offset.
  FormatMemcache edge(kUrl, "");
  constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
  edge.WriteData(kLast - 1, Bytes("xy"));
  edge.WriteData(kLast - 2, Bytes("xyz"));
  EXPECT_EQ(CachedAt(edge, kLast - 1), "");
  EXPECT_EQ(CachedAt(edge, kLast - 2), "");
  EXPECT_FALSE(edge.IsDirty());

  FormatMemcache single(kUrl, "");
  single.WriteData(0, Bytes(std::string(30 << 20, 'x')));
  EXPECT_EQ(CachedAt(single, 0), "");
}

TEST(FormatMemcache, RefusesMissingOutputs) {
  FormatMemcache cache(kUrl, "");
  cache.WriteData(0, Bytes("abc"));
  cache.GetSourceInfo(nullptr);
  std::string bytes(3, '\0');
  EXPECT_NE(cache.ReadData(0, {Writable(bytes), bytes.size()}, nullptr), 0);
  EXPECT_EQ(CachedAt(cache, 0), "abc");
}

TEST(CachedSource2, WithoutACacheReadsTheSourceAlone) {
  const support::TempDir dir;
  const std::string file = support::RandomBytes(1000);
  CachedSource2 source({support::WriteFile(dir / "file", file), true}, nullptr);
  EXPECT_EQ(source.GetSize(), 1000);
  EXPECT_TRUE(DeliversAt(source, file, 10));
}

class FormatCacheTest : public testing::Test {
 protected:
  // As a new process would find the folder, once the old one has written its files.
  void Restart() { manager_.emplace(dir_.path()); }

  FormatCacheManager::CachePtr CommitNew(const std::string& url) {
    const auto cache = manager_->GetOrCreateCache(url);
    cache->SetSourceInfo({100, 1});
    manager_->Commit(cache);
    return cache;
  }

  static IOSourcePtr Probe(const std::string& url, FormatCacheManager::CachePtr cache) {
    IOSourceParam param(url, /*read_partial=*/false);
    param.enable_format_parse_cache = param.use_curl = true;
    return IOSourceFactory::CreateWithCache(param, std::make_shared<ProbingCache>(cache));
  }

  void MakeFile(const std::string& name, int access_time, uintmax_t size = 0) {
    const std::string path = support::WriteFile(folder_ + "/" + name, "");
    std::filesystem::resize_file(path, size);
    const timespec times[] = {{access_time, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  const support::TempDir dir_;
  const std::string folder_ = dir_ / "formatparse";
  const std::string file_name_ = "formatparse_" + Md5Hex(kUrl);
  std::optional<FormatCacheManager> manager_{dir_.path()};
};

TEST_F(FormatCacheTest, AWarmProbeAsksTheServerOnlyForWhatIsMissing) {
  const std::string file = support::RandomBytes(300'000);
  support::HttpServer server;
  const std::string url = server.Serve("/file", file);
  for (const char* query : {"?cold", "?warm"}) {
    server.ClearRequests();
    const auto cache = manager_->GetOrCreateCache(url + query);
    const IOSourcePtr source = Probe(url + query, cache);
    EXPECT_EQ(source->GetSize(), 300'000);
    EXPECT_TRUE(DeliversAt(*source, file, 0, 1000));
    EXPECT_TRUE(DeliversAt(*source, file, 290'000));
    manager_->Commit(cache);
    Restart();
  }
  EXPECT_THAT(server.requests(), IsEmpty());

  const IOSourcePtr source = Probe(url, manager_->Find(url));
  std::string bytes(1500, '\0');
  EXPECT_EQ(source->Read(Writable(bytes), 1500), 1500);
  EXPECT_TRUE(file.starts_with(bytes));
}

TEST_F(FormatCacheTest, TwoVersionsOfAFileAreNeverMixed) {
  support::HttpServer server;
  const std::string old_file = support::RandomBytes(1000), new_file = support::RandomBytes(1200, 2);
  const std::string url = server.Serve("/file", old_file);
  const auto cache = manager_->GetOrCreateCache(url);
  EXPECT_TRUE(DeliversAt(*Probe(url, cache), old_file, 500, 100));
  manager_->Commit(cache);

  server.Serve("/file", new_file);
  const IOSourcePtr source = Probe(url, cache);
  EXPECT_EQ(ReadOnce(*source), -1397312835);
  EXPECT_TRUE(Delivers(*source, new_file, 0, 500));
  EXPECT_TRUE(Delivers(*source, new_file, 500));
  EXPECT_EQ(CachedAt(*cache, 0), "");
  EXPECT_EQ(cache->GetSourceError(), kSourceSizeMismatch);
  EXPECT_FALSE(manager_->Find(url));
  Restart();
  EXPECT_THAT(SortedFileNames(folder_), IsEmpty());
}

TEST_F(FormatCacheTest, KeepsSixInMemoryAndRemovesOnRequest) {
  const auto first = CommitNew(kUrl);
  for (int i = 0; i < 5; ++i) CommitNew(kUrl + std::to_string(i));
  EXPECT_EQ(manager_->Find(kUrl), first);
  CommitNew("http://host/seventh");
  manager_->Remove("http://host/unknown", "", /*async=*/false);
  EXPECT_EQ(SortedFileNames(folder_).size(), 7u);
  EXPECT_THAT(manager_->Find(kUrl), testing::AllOf(testing::NotNull(), testing::Ne(first)));
  EXPECT_TRUE(FormatCacheManager::LoadCacheFile(folder_ + "/" + file_name_));

  manager_->Remove(std::string(kUrl) + "?query", "", /*async=*/false);
  EXPECT_THAT(SortedFileNames(folder_), testing::Not(testing::Contains(file_name_)));
  EXPECT_FALSE(manager_->Find(kUrl));
}

TEST_F(FormatCacheTest, ADamagedFileOrOneWithAnotherKeyDeletesItself) {
  for (const std::string& blob : ForeignBlobs({"crc_high=1", "hashKey='/../../escaped'"})) {
    support::WriteFile(folder_ + "/" + file_name_, blob);
    EXPECT_FALSE(manager_->Find(kUrl));
    Restart();
    EXPECT_THAT(SortedFileNames(folder_), IsEmpty());
  }
}

TEST_F(FormatCacheTest, NoLineShowsAPassword) {
  // Only other schemes keep the user part in the cache's location.
  const std::string location = "ftp://me:secret@host/clip.mp4";
  const std::string secret_url = "http://me:secret@host/clip.mp4";
  const std::string encoded_secret = chisel::Base64Encode(secret_url.data(), secret_url.size());
  const support::LogCapture log;

  support::WriteFile(folder_ + "/formatparse_" + Md5Hex(location), "damaged");
  EXPECT_FALSE(manager_->Find(location));
  manager_->Remove(location, "", /*async=*/false);
  FormatMemcache cache(location, "");
  const std::string bytes((10 << 20) + 1, 'x');
  cache.WriteData(0, Bytes(bytes));
  cache.WriteData(0, Bytes(bytes));
  for (const std::string& blob : ForeignBlobs({"uri='" + encoded_secret + "!'"})) {
    EXPECT_FALSE(FormatMemcache::CreateFromMemory(Bytes(blob)));
  }

  EXPECT_TRUE(log.Contains("load cache failed for url:ftp://***@host/clip.mp4"));
  EXPECT_TRUE(log.Contains("remove format cache of uri:ftp://***@host/clip.mp4"));
  EXPECT_TRUE(log.Contains("uri: ftp://***@host/clip.mp4 memcached too much data"));
  EXPECT_TRUE(log.Contains("base64 url: " + chisel::Base64Encode("http://***@host/clip.mp4", 24)));
  EXPECT_FALSE(log.Contains("secret"));
  EXPECT_FALSE(log.Contains(encoded_secret));
}

TEST_F(FormatCacheTest, CleansTheLeastRecentlyReadDownToItsBudgets) {
  manager_.reset();
  for (int i = 0; i < 200; ++i) MakeFile("formatparse_" + std::to_string(i), 1000 + (i + 50) % 200);
  Restart();
  manager_.reset();
  EXPECT_EQ(SortedFileNames(folder_).size(), 199u);
  EXPECT_THAT(SortedFileNames(folder_), testing::Not(testing::Contains("formatparse_150")));

  for (const std::string& name : SortedFileNames(folder_))
    std::filesystem::remove(folder_ + "/" + name);
  MakeFile("foreign_old", 1, 60 << 20);
  MakeFile("formatparse_old", 2);
  MakeFile("formatparse_new", 3, 60 << 20);
  MakeFile("foreign_new", 4);
  Restart();
  manager_.reset();
  EXPECT_THAT(SortedFileNames(folder_), ElementsAre("foreign_new", "formatparse_new"));
}

// The budget holds while the manager lives, and when it ends with writes still pending.
TEST_F(FormatCacheTest, TheFolderStaysWithinItsBudgets) {
  manager_.reset();
  for (int i = 0; i < 99; ++i) MakeFile("formatparse_" + std::to_string(i), 1000 + i, 1 << 20);
  Restart();  // Finds the folder within its budgets.
  const std::string last = "http://host/last.mp4";
  const auto cache = manager_->GetOrCreateCache(last);
  cache->WriteData(0, Bytes(std::string(2 << 20, 'x')));
  manager_->Commit(cache);
  const auto cleaned = [&] {
    const auto listing = chisel::ListFileInfos(folder_);
    const bool written = std::filesystem::exists(folder_ + "/formatparse_" + Md5Hex(last));
    return listing && written && listing->total < (100 << 20);
  };
  EXPECT_TRUE(support::WaitFor(cleaned));

  for (int i = 0; i < 205; ++i) CommitNew("http://host/" + std::to_string(i) + ".mp4");
  manager_.reset();
  EXPECT_LT(SortedFileNames(folder_).size(), 200u);
}

// Without a directory the caches live in memory only.
TEST(FormatCacheManager, WithoutADirectoryTouchesNoFile) {
  const support::TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    FormatCacheManager manager("");
    const auto cache = manager.GetOrCreateCache(kUrl);
    cache->SetSourceInfo({100, 1});
    manager.Commit(cache);
    EXPECT_EQ(manager.Find(kUrl), cache);
    EXPECT_EQ(manager.Find("http://host/other.mp4"), nullptr);
  }
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace tvq
