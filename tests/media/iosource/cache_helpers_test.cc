#include "helpers.h"
#include "media/iosource/cache/md5.h"
#include "media/iosource/file_cache/simple_slice_cache.h"
#include "media/iosource/file_cache/slice_crc.h"
#include "media/iosource/file_cache/slice_file.h"
#include "media/iosource/net/net_rate_statistic.h"
#include "support/process.h"
#include "support/wait.h"

namespace tvq {
namespace {

using testing::ElementsAre;
using Entry = SimpleEntryList::Entry;

TEST(Md5, MatchesHashlibAtEveryPaddingLength) {
  const std::string message = support::RandomBytes(200);
  std::string ours;
  for (size_t n = 0; n <= message.size(); ++n) ours += Md5Hex(message.substr(0, n)) + "\n";
  EXPECT_EQ(ours, support::RunPython(R"(
import hashlib, sys
m = sys.stdin.buffer.read()
for n in range(len(m) + 1): print(hashlib.md5(m[:n]).hexdigest())
)",
                                     {}, message));

  MD5 md5;
  md5.Update(Bytes("abc"));
  const MD5::Digest digest = md5.Finish();
  md5.Update(Bytes("d"));
  EXPECT_EQ(md5.Finish(), digest);
  EXPECT_EQ(digest[0], 0x90);  // RFC 1321's digest of "abc" begins 900150983c.
  EXPECT_EQ(digest[4], 0x3c);
}

// Every length up to past the wide form's step covers each remainder, at changing alignments; a
// whole slice and a CRC continued over pieces cover the rest.
TEST(SliceCrc32, MatchesZlibAtEveryLengthAndAlignment) {
  constexpr int kLengths = 700, kWhole = 1'048'572;
  const std::string message = support::RandomBytes(kWhole + 32);
  const auto at = [&](size_t offset) { return Bytes(message).data() + offset; };
  std::string ours;
  for (int n = 0; n < kLengths; ++n) ours += std::to_string(SliceCrc32(at(n % 32), n)) + "\n";
  ours += std::to_string(SliceCrc32(at(7), kWhole)) + "\n";
  uint32_t crc = 0;
  for (const auto& [offset, size] : {std::pair{0, 300}, {300, 1}, {301, 100'000}, {100'301, 257}}) {
    crc = SliceCrc32(at(offset), size, crc);
  }
  ours += std::to_string(crc) + "\n";
  EXPECT_EQ(ours, support::RunPython(R"(
import sys, zlib
m = sys.stdin.buffer.read()
for n in range(int(sys.argv[1])): print(zlib.crc32(m[n % 32:n % 32 + n]))
print(zlib.crc32(m[7:7 + int(sys.argv[2])]))
print(zlib.crc32(m[:100558]))
)",
                                     {std::to_string(kLengths), std::to_string(kWhole)}, message));
}

TEST(DiskCacheSetting, SettingOneLimitDropsTheOther) {
  const DiskCacheSetting bgm("top", kCacheCategoryBgm);
  EXPECT_EQ(bgm.category_directory, "top/bgmcache");
  EXPECT_EQ(bgm.GetSingleFileSizeLimit(), 31'457'280);
  DiskCacheSetting::SetDirectorySizeLimitStatic(kCacheCategoryBgm, 5);
  EXPECT_EQ(bgm.GetDirectorySizeLimit(), 5);
  EXPECT_EQ(bgm.GetSingleFileSizeLimit(), 0);
  DiskCacheSetting::SetSingleFileSizeLimitStatic(kCacheCategoryBgm, 31'457'280);
  EXPECT_EQ(bgm.GetDirectorySizeLimit(), 5);
  DiskCacheSetting::SetDirectorySizeLimitStatic(kCacheCategoryBgm, 536'870'912);

  EXPECT_EQ(DiskCacheSetting::GetDirectorySizeLimitStatic(kCacheCategoryExtraInfo), 419'430'400);
  EXPECT_EQ(DiskCacheSetting().category_directory, "defaultfilecache");
  EXPECT_STREQ(CacheCategoryName(-1), "unknowncategory");
  EXPECT_STREQ(CacheCategoryName(5), "unknowncategory");
}

TEST(SimpleEntryList, MergesWhatOverlapsOrTouches) {
  SimpleEntryList list;
  for (const Entry e : {Entry{200, 50}, {100, 50}, {0, 100}, {10, 5}, {240, 20}, {300, 0}}) {
    list.WriteData(e.offset, e.size);
  }
  EXPECT_THAT(list.entries(), ElementsAre(Entry{0, 150}, Entry{200, 60}, Entry{300, 0}));
  EXPECT_EQ(list.TotalSize(), 210);
  EXPECT_EQ(list.EntryEnd(1), 260);

  const struct {
    int64_t offset;
    bool present;
    int64_t size;
  } reads[] = {{0, true, 100}, {120, true, 30}, {150, false, 0}, {300, true, 0}};
  for (const auto& read : reads) {
    int64_t size = 100;
    EXPECT_EQ(list.ReadData(read.offset, size), read.present) << read.offset;
    EXPECT_EQ(size, read.size) << read.offset;
  }
}

TEST(SimpleEntryList, RefusesRangesThatNoFileHas) {
  SimpleEntryList list;
  ASSERT_TRUE(list.WriteData(0, 100));
  for (const Entry e : {Entry{-1, 10}, {10, -1}, {INT64_MAX - 5, 6}}) {
    EXPECT_FALSE(list.WriteData(e.offset, e.size)) << e.offset << ", " << e.size;
  }
  EXPECT_THAT(list.entries(), ElementsAre(Entry{0, 100}));
  for (const Entry read : {Entry{-1, 10}, {10, -1}}) {
    int64_t size = read.size;
    EXPECT_FALSE(list.ReadData(read.offset, size)) << read.offset << ", " << read.size;
    EXPECT_EQ(size, 0);
  }
  EXPECT_EQ(list.Get(1), Entry{});
  EXPECT_EQ(list.EntryEnd(1), 0);
}

TEST(SimpleSliceCache, SplitsAtSlicesAndStopsAtTheEnd) {
  constexpr int64_t kData = 1'048'572;
  const SimpleSliceCache cache(std::make_shared<BasicMetaInfo>("uri", 2 * kData + 10, 1));
  EXPECT_THAT(cache.SplitRange(1'048'000, 1000),
              ElementsAre(SlicePiece{1'048'000, 572, 0}, SlicePiece{0, 428, 1}));
  EXPECT_THAT(cache.SplitRange(kData, kData), ElementsAre(SlicePiece{0, kData, 1}));
  EXPECT_THAT(cache.SplitRange(2 * kData + 4, INT64_MAX), ElementsAre(SlicePiece{4, 6, 2}));
  EXPECT_THAT(cache.SplitRange(2 * kData + 10, 1), ElementsAre());
  EXPECT_THAT(cache.SplitRange(-5, 10), ElementsAre());
}

// Slices without room for their CRC hold nothing, and nothing is cut into them.
TEST(SimpleSliceCache, SlicesWithoutADataAreaHoldNothing) {
  const support::TempDir dir;
  const auto blocks = std::make_shared<SimpleEntryList>();
  blocks->WriteData(0, 10);
  for (const int64_t slice_size : {-5, 0, 4}) {
    SCOPED_TRACE(slice_size);
    const auto info = std::make_shared<BasicMetaInfo>("uri", 100, 1);
    info->sliceFileSize = slice_size;
    SimpleSliceCache cache(info);
    EXPECT_THAT(cache.SplitRange(0, 10), ElementsAre());
    EXPECT_FALSE(cache.BuildSliceList(blocks));

    SliceFile slice({dir.path(), 0}, "hash", slice_size, std::make_shared<SimpleEntryList>(), 0);
    EXPECT_EQ(slice.WriteData(0, Bytes("abc").data(), 3), kCacheInvalidArgument);
    std::string bytes(3, '\0');
    int64_t size = 3;
    EXPECT_EQ(slice.ReadData(0, Writable(bytes), &size), kCacheInvalidArgument);
  }
}

TEST(NetRateStatistic, LogsMegabitsAtItsIntervalAndAtTheEnd) {
  const support::LogCapture log;
  {
    NetRateStatistic quiet("quiet", 0), running("running", 1);
    NetRateStatistic2 windowed("windowed", 1);
    EXPECT_TRUE(support::WaitFor([&] {
      quiet.Add(1), running.Add(1), windowed.Add(1);
      return log.Contains("NetRateStatistic[running]") && log.Contains("Statistic2[windowed]");
    }));
    EXPECT_FALSE(log.Contains("[quiet]"));
    running.Reset();
    running.Add(7);
    running.PrintLog(10'485'760, 10'000);
  }
  EXPECT_TRUE(log.Contains("[running] bitrate:8.000Mbps size:7 cost:10000.000ms"));
  EXPECT_TRUE(log.Contains("[quiet]"));
}

}  // namespace
}  // namespace tvq
