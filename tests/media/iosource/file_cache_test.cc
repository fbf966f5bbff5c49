#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>

#include "base/file.h"
#include "helpers.h"
#include "media/iosource/cache/cache_clock.h"
#include "media/iosource/file_cache/cached_source.h"
#include "media/iosource/file_cache/file_cacher_manager.h"
#include "media/iosource/file_cache/meta_persistent_util.h"
#include "media/iosource/format_cache/format_cache_manager.h"
#include "media/iosource/remove_local_caches.h"
#include "media/iosource/source_errors.h"
#include "support/files.h"
#include "support/process.h"

namespace tvq {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

constexpr int64_t kData = 1'048'572;  // The bytes of a file that one slice holds.
constexpr char kUrl[] = "http://host/clip.mp4";

// The limits are process-wide, so the tests that set them use categories of their own.
constexpr int kLimitedFileCategory = 101, kLimitedFolderCategory = 102;

class FileCacheTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& suffix, const std::string& url = kUrl) const {
    return setting_.category_directory + "/" + Md5Hex(url) + suffix;
  }
  std::vector<std::string> Files() const { return SortedFileNames(setting_.category_directory); }

  // As a new process would find the folder.
  FileCacherMananger& Restart() { return manager_.emplace(setting_); }
  std::shared_ptr<FileCacher> Open(const std::string& url = kUrl) {
    return (manager_ ? *manager_ : Restart()).GetOrCreateCache(url, {std::ssize(file_), 1});
  }

  int Store(FileCacher& cacher, int64_t offset, int64_t size) const {
    return cacher.WriteData(offset, Bytes(file_).data() + offset, size);
  }

  // The count of bytes cached at `offset`, which must be the file's, or the error.
  int64_t Cached(FileCacher& cacher, int64_t offset) const {
    std::string bytes(file_.size(), '\0');
    int64_t count = std::ssize(bytes);
    if (const int error = cacher.ReadData(offset, Writable(bytes), &count)) return error;
    EXPECT_TRUE(bytes.substr(0, count) == file_.substr(offset, count));
    return count;
  }

  // A meta file without slices, in which `members` replace the usual ones.
  std::string WriteMeta(const std::string& url, const std::string& members = "") const {
    const std::string text = R"({"version": 7, "filesize": 100, "seekable": 1, "createTime": 0,
        "lastAccessTime": 0, "sliceFileSize": 1048576, "diskSpaceSize": 0, "uri": ")" +
                             url + R"(", "hashKey": ")" + Md5Hex(url) + '"' +
                             (members.empty() ? "" : ", " + members) + "}";
    chisel::CreateDirectories(setting_.category_directory);
    return support::WriteFile(PathOf(".json", url), text + Md5Hex(text));
  }

  void FlipByte(const std::string& path) const {
    std::string bytes = support::ReadFile(path);
    bytes[20] ^= 1;
    support::WriteFile(path, bytes);
  }

  const std::string file_ = support::RandomBytes(3 * kData + 500);
  const support::TempDir dir_;
  DiskCacheSetting setting_{dir_.path(), kCacheCategoryDefault};
  std::optional<FileCacherMananger> manager_;
};

TEST_F(FileCacheTest, WritesFilesThatPythonCanVerify) {
  auto cacher = Open(std::string(kUrl) + "?token=1");
  ASSERT_EQ(Store(*cacher, 3 * kData + 100, 400), 0);
  ASSERT_EQ(Store(*cacher, kData - 10, 30), 0);
  ASSERT_EQ(Store(*cacher, kData + 20, 5), 0);
  cacher.reset();

  EXPECT_EQ(support::RunPython(R"(
import glob, hashlib, json, os, struct, sys, time, zlib
file, D = sys.stdin.buffer.read(), 1048572
[path] = glob.glob(sys.argv[1] + '/*.json')
stored = open(path).read()
text, meta = stored[:-32], json.loads(stored[:-32])
assert stored[-32:] == hashlib.md5(text.encode()).hexdigest()
assert text == json.dumps(meta, indent=1, sort_keys=True)
key = hashlib.md5(meta['uri'].encode()).hexdigest()
assert meta.pop('hashKey') == key and os.path.basename(path) == key + '.json'
assert all(abs(meta.pop(t) - time.time()) < 600 for t in ('createTime', 'lastAccessTime'))
image = bytearray(4 * D)
for block in meta['blockList']:
    place = slice(block['offset'], block['offset'] + block['dataSize'])
    image[place] = file[place]
for n in 0, 1, 3:
    data = image[n * D:(n + 1) * D]
    assert open(f'{path[:-5]}_{n}', 'rb').read() == data + struct.pack('<I', zlib.crc32(data))
print(len(os.listdir(sys.argv[1])), meta, end='')
)",
                               {setting_.category_directory}, file_),
            "4 {'blockList': [{'dataSize': 35, 'offset': 1048562}, "
            "{'dataSize': 400, 'offset': 3145816}], 'diskSpaceSize': 3145728, "
            "'filesize': 3146216, 'seekable': 1, 'sliceFileSize': 1048576, "
            "'uri': 'http://host/clip.mp4', 'version': 7}");

  cacher = Restart().GetCache(kUrl);
  ASSERT_TRUE(cacher);
  EXPECT_EQ(Cached(*cacher, kData - 5), 30);
  EXPECT_EQ(Cached(*cacher, kData - 11), 0);
  EXPECT_EQ(Cached(*cacher, 2 * kData), 0);
  EXPECT_EQ(Cached(*cacher, std::ssize(file_)), kCacheReadPastEnd);
  EXPECT_EQ(Cached(*cacher, 3 * kData + 100), 400);
}

TEST_F(FileCacheTest, RejectsUnsoundMetaFiles) {
  EXPECT_TRUE(MetaPersistentUtil::DeserializeBasic(WriteMeta(kUrl, R"("blockList": 1)")));
  EXPECT_TRUE(Restart().GetCache(kUrl) == nullptr);
  WriteMeta(kUrl, R"("blockList": [{"offset": 5, "dataSize": 5}, {"offset": 0, "dataSize": 5}])");
  EXPECT_TRUE(manager_->GetCache(kUrl));
  FlipByte(PathOf(".json"));
  EXPECT_FALSE(manager_->GetCache(kUrl));

  for (const char* members : {
           R"("version": 6)",
           R"("uri": null)",
           R"("hashKey": "../escaped")",
           R"("filesize": 0)",
           R"("filesize": 1e300)",
           R"("filesize": true)",
           R"("createTime": false)",
           R"("sliceFileSize": 4)",
           R"("sliceFileSize": 104857601)",
           R"("diskSpaceSize": -1)",
           R"("blockList": [{"offset": -1, "dataSize": 5}])",
           R"("blockList": [{"offset": 5, "dataSize": -1}])",
           R"("blockList": [{"offset": 96, "dataSize": 5}])",
           R"("blockList": [{"offset": 5, "dataSize": 9223372036854775807}])",
           R"("blockList": [{"offset": 5}])",
           R"("blockList": [{"offset": true, "dataSize": 5}])",
           R"("filesize": 2e15, "blockList": [{"offset": 0, "dataSize": 2e15}])",
       }) {
    SCOPED_TRACE(members);
    WriteMeta(kUrl, members);
    EXPECT_FALSE(manager_->GetCache(kUrl));
    Restart();
    EXPECT_THAT(Files(), IsEmpty());
  }
}

TEST_F(FileCacheTest, ADamagedSliceGoesAloneAndAMissingOneWipesAll) {
  ASSERT_EQ(Store(*Open(), 0, 3 * kData), 0);
  FlipByte(PathOf("_1"));
  const auto cacher = Open();
  ASSERT_EQ(Store(*cacher, 3 * kData, 10), 0);
  ASSERT_EQ(Store(*cacher, 3 * kData + 10, 10), 0);
  EXPECT_EQ(Cached(*cacher, 0), kSliceCrcMismatch);
  EXPECT_EQ(Cached(*cacher, 0), kData);
  // Had the process died now, all that the meta file lists would be in the slices.
  EXPECT_EQ(support::ReadFile(PathOf("_3")).substr(0, 20), file_.substr(3 * kData, 20));

  std::filesystem::remove(PathOf("_2"));
  EXPECT_EQ(Cached(*cacher, 2 * kData), kSliceReadFailed);
  EXPECT_THAT(Files(), IsEmpty());
  ASSERT_EQ(Store(*cacher, 0, 10), 0);
  EXPECT_EQ(Cached(*cacher, 0), 10);
}

// A file may be cut short by another process sharing the folder. The bytes checked stay
// served, and a later reader finds the damage and fetches again: the slice alone, or the whole
// cache when the file is empty, which reads as a failed read.
TEST_F(FileCacheTest, ASliceCutShortAfterItsCheckStaysServedAndIsLaterRefetched) {
  const struct {
    int64_t length;
    int error;
    int64_t still_cached;
  } cases[] = {
      {kData / 2, kSliceCrcMismatch, kData},
      {kSliceFileSize - 1, kSliceCrcMismatch, kData},
      {0, kSliceReadFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(Store(*Open(), 0, 2 * kData), 0);
    auto cacher = Restart().GetCache(kUrl);
    ASSERT_EQ(Cached(*cacher, kData), kData);
    std::filesystem::resize_file(PathOf("_1"), c.length);
    EXPECT_EQ(Cached(*cacher, kData + 10), kData - 10);
    cacher = Restart().GetCache(kUrl);
    EXPECT_EQ(Cached(*cacher, kData), c.error);
    EXPECT_EQ(Cached(*cacher, kData), 0);
    EXPECT_EQ(Cached(*cacher, 0), c.still_cached);
    cacher.reset();
    Restart().RemoveAll();
  }
}

TEST_F(FileCacheTest, AFullDiskIsReportedAndWipesTheCache) {
  const auto cacher = Open();
  std::filesystem::create_symlink("/dev/full", PathOf("_0"));
  EXPECT_EQ(Store(*cacher, 0, 10), kSliceWriteFailed);
  EXPECT_EQ(Cached(*cacher, 0), 0);
  std::filesystem::create_symlink("/dev/full", PathOf(".json"));
  EXPECT_EQ(Store(*cacher, 0, 10), kMetaWriteFailed);
  EXPECT_THAT(Files(), IsEmpty());
}

TEST(MetaFile, ASaveOnAFullDiskKeepsTheMetaFileThatStood) {
  const auto save = [](const std::string& path, int round) {
    const std::string url = std::string(kUrl) + "?" + std::string(round == 0 ? 1 : 8192, 'q');
    const auto cache =
        std::make_shared<SimpleSliceCache>(std::make_shared<BasicMetaInfo>(url, 100, 1));
    return MetaPersistentUtil::Serialize(path, cache) ? 0 : 1;
  };
  EXPECT_EQ(support::FullDiskKeepsWhatWasSaved(save, 0, 1), "");
}

TEST_F(FileCacheTest, AtItsLimitACacheGrowsByNoFurtherSlice) {
  setting_ = {dir_.path(), kLimitedFileCategory};
  DiskCacheSetting::SetSingleFileSizeLimitStatic(setting_.category, kSliceFileSize);
  const auto cacher = Open();
  EXPECT_EQ(Store(*cacher, 0, 10), 0);
  EXPECT_EQ(Store(*cacher, 10, kData), kCacheSizeLimitReached);
  EXPECT_EQ(Store(*cacher, 10, 5), 0);
  EXPECT_EQ(Cached(*cacher, 0), 15);
}

TEST_F(FileCacheTest, AReadWithoutASizeOrEitherWithoutBytesIsRefusedAndWipesNothing) {
  const auto cacher = Open();
  ASSERT_EQ(Store(*cacher, 0, 10), 0);
  uint8_t byte;
  EXPECT_EQ(cacher->ReadData(0, &byte, nullptr), kCacheInvalidArgument);
  int64_t size = 5;
  EXPECT_EQ(cacher->ReadData(0, nullptr, &size), kCacheInvalidArgument);
  EXPECT_EQ(cacher->WriteData(10, nullptr, 5), kCacheInvalidArgument);
  EXPECT_EQ(Cached(*cacher, 0), 10);
}

TEST_F(FileCacheTest, ReadingOnLetsOldSlicesGoButNoUnsavedOne) {
  constexpr int kSlices = 13;
  const auto open = [&] { return Restart().GetOrCreateCache(kUrl, {kSlices * kData, 1}); };
  auto cacher = open();
  for (int i = 0; i < kSlices; ++i) cacher->WriteData(i * kData, Bytes("a").data(), 1);
  cacher.reset();

  cacher = open();
  const auto read = [&](int64_t offset) {
    uint8_t byte = 0;
    int64_t count = 1;
    const int error = cacher->ReadData(offset, &byte, &count);
    return error ? error : byte;
  };
  cacher->WriteData(1, Bytes("b").data(), 1);
  cacher->WriteData(2, Bytes("c").data(), 1);
  for (int i = 1; i < kSlices; ++i) ASSERT_EQ(read(i * kData), 'a');
  EXPECT_EQ(read(2), 'c');
  FlipByte(PathOf("_1"));
  EXPECT_EQ(read(kData), kSliceCrcMismatch);
}

TEST_F(FileCacheTest, SetUpDeletesWhatNoMetaFileAccountsFor) {
  ASSERT_EQ(Store(*Open(), 0, 10), 0);
  for (const char* suffix : {"_1", ".JSON", ".tmp"}) support::WriteFile(PathOf(suffix), "litter");
  std::filesystem::copy_file(PathOf(".json"), PathOf(".json", "another"));
  std::filesystem::create_directory(PathOf("_folder"));
  Restart();
  EXPECT_THAT(Files(), ElementsAre(Md5Hex(kUrl) + ".json", Md5Hex(kUrl) + "_0"));
  EXPECT_TRUE(chisel::IsDirectory(PathOf("_folder")));
}

TEST_F(FileCacheTest, EvictionTakesTheOldestAndSparesThoseInUseOrAskedFor) {
  setting_ = {dir_.path(), kLimitedFolderCategory};
  const auto limit = [](int64_t bytes) {
    DiskCacheSetting::SetDirectorySizeLimitStatic(kLimitedFolderCategory, bytes);
  };
  const auto meta = [](const char* url) { return Md5Hex(url) + ".json"; };
  WriteMeta("http://a/", R"("diskSpaceSize": 60, "lastAccessTime": 5)");
  WriteMeta("http://b/", R"("diskSpaceSize": 50, "lastAccessTime": 1)");
  WriteMeta("http://c/", R"("diskSpaceSize": 30, "lastAccessTime": 9)");
  limit(140);
  Restart();
  EXPECT_EQ(Files().size(), 3u);
  limit(100);
  Restart();
  EXPECT_THAT(Files(), UnorderedElementsAre(meta("http://a/"), meta("http://c/")));

  limit(1);
  const auto held = manager_->GetCache("http://a/");
  const support::LogCapture log;
  EXPECT_FALSE(manager_->GetCache("http://c/"));
  EXPECT_THAT(Files(), ElementsAre(meta("http://a/")));
  EXPECT_TRUE(log.Contains("clean hint size: 1, current cache size: 60, delta: 59"));
}

TEST_F(FileCacheTest, OnlyTrailerCachesExpire) {
  const auto aged = [](int days) {
    return R"("createTime": )" + std::to_string(CacheClockNow() - days * 24 * 3600);
  };
  for (const int category : {kCacheCategoryDefault, kCacheCategoryExtraInfo}) {
    setting_ = {dir_.path(), category};
    WriteMeta("http://old/", aged(31));
    WriteMeta("http://young/", aged(29));
    WriteMeta("http://undated/");
    EXPECT_EQ(Restart().GetCache("http://old/") != nullptr, category == kCacheCategoryDefault);
    EXPECT_TRUE(manager_->GetCache("http://young/"));
    EXPECT_TRUE(manager_->GetCache("http://undated/"));
  }
}

TEST_F(FileCacheTest, RemovalWaitsForTheReaders) {
  auto held = Open();
  ASSERT_EQ(Store(*held, 0, 10), 0);
  manager_->RemoveCache(kUrl, /*deferred=*/false);
  EXPECT_EQ(manager_->GetCache(std::string(kUrl) + "?again"), held);
  held.reset();
  held = manager_->GetCache(kUrl);
  ASSERT_TRUE(held) << "asking again takes the mark back";

  ASSERT_EQ(Store(*Open("http://idle/"), 0, 10), 0);
  manager_->RemoveAll();
  held.reset();
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_FALSE(manager_->GetCache(kUrl));
  EXPECT_THAT(Files(), IsEmpty());

  WriteMeta(kUrl);
  manager_->RemoveCache(kUrl, /*deferred=*/true);
  EXPECT_EQ(Files().size(), 1u);
  manager_.reset();
  EXPECT_THAT(Files(), IsEmpty());
}

TEST_F(FileCacheTest, ReadersThatComeAndGoLoseNothing) {
  constexpr int kThreads = 3, kRounds = 15, kPiece = 100;
  Restart();
  std::vector<std::future<void>> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.push_back(std::async(std::launch::async, [this, thread] {
      for (int round = 0; round < kRounds; ++round) {
        const auto cacher = Open();
        const int64_t offset = (round * kThreads + thread) * kPiece;
        EXPECT_EQ(Store(*cacher, offset, 1) + Store(*cacher, offset, kPiece), 0);
      }
    }));
  }
  threads.clear();
  Restart();
  EXPECT_EQ(Cached(*Open(), 0), kThreads * kRounds * kPiece);
}

TEST_F(FileCacheTest, RemoveLocalCachesSparesOtherUrls) {
  FormatCacheManager& formats = FormatCacheManager::ForDirectory(dir_.path());
  for (const char* url : {kUrl, "http://other/"}) {
    const auto cache = formats.GetOrCreateCache(url);
    cache->SetSourceInfo({100, 1});
    formats.Commit(cache);
    for (const int category : {0, 1, 2, 4}) {
      FileCacherMananger::ForSetting({dir_.path(), category}).GetOrCreateCache(url, {100, 1});
    }
  }
  formats.Remove("http://host/unknown", "", /*async=*/false);
  RemoveLocalCaches(dir_.path(), {std::string(kUrl) + "?token=1"});
  for (int category = 0; category < 5; ++category) {
    EXPECT_THAT(SortedFileNames(dir_ / CacheCategoryName(category)),
                ElementsAre(testing::HasSubstr(Md5Hex("http://other/"))));
  }
}

class CachedSourceTest : public FileCacheTest {
 protected:
  // The registry takes each spelling of the folder for another one, so every source meets a new
  // manager that knows only what is on disk.
  CachedSource OpenAsNewProcess(bool read_partial = true) {
    directory_ += "/.";
    IOSourceParam param(url_, read_partial);
    param.use_curl = true;
    server_.ClearRequests();
    return CachedSource(param.EnableFileCache({directory_, setting_.category}));
  }

  support::HttpServer server_;
  std::string url_ = server_.Serve("/file", file_);
  std::string directory_ = dir_.path();
};

TEST_F(CachedSourceTest, FetchesOnlyWhatTheDiskLacks) {
  for (const size_t requests : {1, 0}) {
    CachedSource source = OpenAsNewProcess();
    EXPECT_TRUE(Delivers(source, file_, 0));
    EXPECT_EQ(server_.requests().size(), requests);
  }

  FlipByte(PathOf("_1", url_));
  server_.SetFaults({.stall_after = 0, .times = 1});
  CachedSource source = OpenAsNewProcess();
  std::string bytes(kData, '\0');
  for (int64_t slice = 0; slice < 3; ++slice) {
    int64_t cached = 0;
    ASSERT_EQ(source.Seek(slice * kData, SEEK_SET), slice * kData);
    ASSERT_GT(source.Read2(Writable(bytes), kData, &cached), 0);
    EXPECT_EQ(cached, slice == 1 ? 0 : kData);
  }
  EXPECT_TRUE(DeliversAt(source, file_, kData, kData));
  EXPECT_THAT(RequestedRanges(server_), ElementsAre("bytes=0-", "bytes=1048572-"));
}

TEST_F(CachedSourceTest, AFullReadJoinsCachedAndFetchedBytes) {
  ASSERT_EQ(Store(*Open(url_), 0, 40), 0);
  for (const bool read_partial : {true, false}) {
    CachedSource source = OpenAsNewProcess(read_partial);
    EXPECT_EQ(ReadOnce(source, 100), read_partial ? 40 : 100);
    EXPECT_EQ(source.Seek(1, SEEK_END), AVERROR_EOF);
    EXPECT_EQ(source.Seek(0, 3), AVERROR(EINVAL));
    EXPECT_EQ(source.Seek(0, SEEK_CUR), read_partial ? 40 : 100);
  }
}

TEST_F(CachedSourceTest, TwoVersionsOfAFileAreNeverMixed) {
  ASSERT_EQ(Store(*Open(url_), 500, 100), 0);
  const std::string new_file = support::RandomBytes(1200, 2);
  server_.Serve("/file", new_file);
  CachedSource source = OpenAsNewProcess();
  EXPECT_EQ(ReadOnce(source), kSourceSizeMismatch);
  EXPECT_TRUE(Delivers(source, new_file, 0, 500));
  EXPECT_TRUE(Delivers(source, new_file, 500));
  EXPECT_FALSE(FileCacherMananger::ForSetting({directory_, setting_.category}).GetCache(url_));
  EXPECT_THAT(Files(), IsEmpty());
}

TEST_F(CachedSourceTest, ALocalFilePassesUncached) {
  IOSourceParam param(support::WriteFile(dir_ / "local", file_), true);
  CachedSource source(param.EnableFileCache(setting_));
  EXPECT_TRUE(DeliversAt(source, file_, 1000));
  EXPECT_THAT(Files(), IsEmpty());
}

// The test runs its own program again, which then finds these variables and plays the new process.
constexpr char kChildUrl[] = "IOSOURCE_TEST_CACHED_URL";
constexpr char kChildFolder[] = "IOSOURCE_TEST_CACHE_FOLDER";

IOSourcePtr OpenThroughFileCache(const std::string& url, const std::string& folder) {
  IOSourceParam param(url, true);
  param.use_curl = true;
  return IOSourceFactory::Create(param.EnableFileCache({folder, kCacheCategoryDefault}));
}

TEST(CachedSourceInANewProcess, ReadsAFullyCachedFileWithoutTheNetwork) {
  if (const char* url = std::getenv(kChildUrl)) {
    const ReadOutcome outcome = ReadUpTo(*OpenThroughFileCache(url, std::getenv(kChildFolder)));
    std::cout << "read " << Md5Hex(outcome.bytes) << " until " << outcome.error << "\n";
    return;
  }
  const support::TempDir dir;
  support::HttpServer server;
  const std::string file = support::RandomBytes(3 * kData + 1000);
  const std::string url = server.Serve("/clip.mp4", file);
  EXPECT_TRUE(Delivers(*OpenThroughFileCache(url, dir.path()), file, 0));
  ASSERT_FALSE(server.requests().empty());

  server.ClearRequests();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe");
  const std::string output =
      support::CommandOutput({"/usr/bin/env", std::string(kChildUrl) + "=" + url + "?token=2",
                              std::string(kChildFolder) + "=" + dir.path(), program,
                              "--gtest_filter=CachedSourceInANewProcess.*"});
  EXPECT_THAT(output, testing::HasSubstr("read " + Md5Hex(file) + " until " +
                                         std::to_string(AVERROR_EOF) + "\n"));
  EXPECT_THAT(server.requests(), IsEmpty());
}

}  // namespace
}  // namespace tvq
