/*
 * Checks how the trailer behind a file's media is found, listed and read, in version 2, as a
 * version 3 chain and as a version 3 index. Most tests join media bytes and a built trailer, put
 * them into a TestSource and let an IOTool read them. ReadHeader comes first, since reads are
 * refused while no trailer is known. Damage is made by patching one u32 counted from the end, so
 * the other bytes stay valid. ListedRecords gives payloads without type-0 records; where those
 * count, the tests look at GetFrameInfoList instead.
 */
#include <gmock/gmock.h>

#include <memory>
#include <sstream>

#include "helpers.h"
#include "metadata/trailer/reader.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace extra_info {
namespace {

using support::ChainedTrailer;
using support::IndexedTrailer;
using support::LittleEndian;
using support::RandomBytes;
using support::TrailerRecord;
using support::Version2Trailer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kMedia = RandomBytes(300);
// The payloads take 8, 12 and 3 bytes, and offsets below rest on that. In a chain a 6-byte
// descriptor, its u32 size last, follows each payload, and a 72-byte footer ends the trailer: {kA,
// kB, kC} takes 14 + 18 + 9 + 72 = 113 bytes.
const TrailerRecord kA{FrameTypeMetadata, FrameFormatProtobuf, "metadata"};
const TrailerRecord kB{FrameTypeGyro, FrameFormatBinary, "gyro samples"};
const TrailerRecord kC{FrameTypeTimeMap, FrameFormatJson, "map"};

// Replaces the u32 that starts `from_end` bytes before the end.
std::string Patched(std::string bytes, size_t from_end, uint32_t value) {
  // `from_end` must lie between 4 and the length of `bytes`: below 4 the text would grow and shift
  // what stands in front, and beyond the length the subtraction wraps and replace throws.
  return bytes.replace(bytes.size() - from_end, 4, LittleEndian(value, 4));
}

// A chain is walked from the footer towards the media, so its records are listed last to first; an
// index lists them in the order of its entries. A type-0 record is taken for an index only where
// it comes last and has format 0.
TEST(TrailerRead, FindsTheRangeAndRecordsOfEveryLayout) {
  const TrailerRecord json{FrameTypeMetadata, FrameFormatJson, "{}"};
  const TrailerRecord wrapped{FrameTypeGyro, FrameFormatProtobuf, "wrapped"};
  const TrailerRecord large{FrameTypeExposure, FrameFormatBinary, RandomBytes(5000)};
  // An index has 10 bytes for each record, so 250 records make 2500 bytes, more than the first
  // read fetches, and the reader has to go back to the file.
  const std::vector<TrailerRecord> many(250, kB);
  const struct {
    const char* layout;
    std::string trailer;
    int version;
    std::vector<TrailerRecord> listed;
  } cases[] = {
      {"version 2", Version2Trailer("{}"), 2, {json}},
      {"version 2 with gyro", Version2Trailer("{}", "wrapped"), 2, {json, wrapped}},
      {"no records", ChainedTrailer({}), 3, {}},
      {"chain", ChainedTrailer({kA, kB, kC}), 3, {kC, kB, kA}},
      {"chain beyond the first read", ChainedTrailer({kA, large, kC}), 3, {kC, large, kA}},
      {"type 0 inside a chain", ChainedTrailer({kA, {0, 0, "0123456789"}, kB}), 3, {kB, kA}},
      {"type 0 with a format is no index", ChainedTrailer({kA, {0, 1, "0123456789"}}), 3, {kA}},
      {"index", IndexedTrailer({kA, kB, kC}), 3, {kA, kB, kC}},
      {"index with gaps", IndexedTrailer({kA, large, kC}, 13), 3, {kA, large, kC}},
      {"index beyond the first read", IndexedTrailer(many), 3, many},
  };
  PythonWitness witness;
  for (const auto& c : cases) {
    // Without media the trailer starts at offset 0 and fills the file, so nothing stands in front
    // of it to be read.
    for (const std::string& media : {kMedia, std::string()}) {
      SCOPED_TRACE(c.layout);
      witness.Keep(media + c.trailer, media.size(), c.listed, c.layout);
      TestSource source(media + c.trailer);
      IOTool tool(&source);
      ASSERT_EQ(tool.ReadHeader(), 0);
      EXPECT_EQ(tool.Version(), c.version);
      EXPECT_EQ(tool.StartOffset(), std::ssize(media));
      EXPECT_EQ(tool.TotalSize(), std::ssize(c.trailer));
      EXPECT_EQ(ListedRecords(tool), c.listed);
      const std::list<FrameInfo> list = tool.GetFrameInfoList();
      const bool indexed = std::string_view(c.layout).starts_with("index");
      if (indexed) {
        EXPECT_EQ(list.size(), c.listed.size() + 1);
        EXPECT_EQ(list.front().type, FrameTypeIndex) << "the index itself comes first";
      }
      // Each footer check returns 0 for its own version alone; if both accepted a file, its
      // version would depend on which is asked first.
      EXPECT_EQ(CheckV2Footer(&source) == 0, c.version == 2);
      EXPECT_EQ(CheckV3Footer(&source) == 0, c.version == 3);

      std::vector<uint8_t> whole;
      ASSERT_EQ(tool.ReadExtraInfo(whole), 0);
      EXPECT_EQ(std::string(whole.begin(), whole.end()), c.trailer);
      uint8_t* data = nullptr;
      int size = 0;
      ASSERT_EQ(tool.ReadExtraInfo(&data, &size), 0);
      // This overload allocates the buffer and leaves it to the caller, who frees it with
      // delete[].
      const std::unique_ptr<uint8_t[]> owner(data);
      EXPECT_EQ(std::string(data, data + size), c.trailer);
    }
  }
  witness.Check();
}

TEST(TrailerRead, DamagedFooterIsNoTrailer) {
  const std::string v3 = kMedia + ChainedTrailer({kA});
  const std::string v2 = kMedia + Version2Trailer("{}");
  // A version 3 footer holds the trailer's length 40 bytes before the end and its version 36
  // before; 71 is one less than the footer itself. Version 2 has its metadata size at 40, where
  // its footer starts: v2 has 300 + 2 + 40 = 342 bytes, so a size of 303 needs 343, one too many.
  // 0xFFFFFFF0 + 40 is 24 in 32 bits, which would pass for a short trailer if the sum were not
  // checked for wrapping.
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"plain media", kMedia},
      {"shorter than its own footer", Patched(v3, 40, 71)},
      {"longer than the file", Patched(v3, 40, v3.size() + 1)},
      {"negative as int32", Patched(v3, 40, 0x80000000)},
      {"unknown version", Patched(v3, 36, 4)},
      {"wrong signature", Patched(v3, 4, 0)},
      {"metadata longer than the file", Patched(v2, 40, v2.size() - 39)},
      {"metadata size that wraps", Patched(v2, 40, 0xFFFFFFF0)},
  };
  for (const auto& [damage, file] : cases) {
    SCOPED_TRACE(damage);
    TestSource source(file);
    IOTool tool(&source);
    EXPECT_EQ(tool.ReadHeader(), kNoTrailer);
    // A failed read leaves neither a version nor a range, so the deletion below has nothing to cut
    // and is refused.
    EXPECT_EQ(tool.Version() + tool.TotalSize() + tool.StartOffset(), 0);
    EXPECT_THAT(tool.GetFrameInfoList(), IsEmpty());
    EXPECT_EQ(tool.DeleteFrames(FrameTypeMetadata), kRefused);
  }
}

// What is lost depends on the layout. A chain finds the next record by the size of the present
// one, so a bad size in kB also hides kA in front of it. Index entries stand on their own, so only
// kB goes.
TEST(TrailerRead, DamagedRecordIsLeftOut) {
  // Counted back from the end: the footer, kC's descriptor, kC's payload, then the u32 size that
  // ends kB's descriptor, 72 + 6 + 3 + 4 = 85.
  const size_t size_of_b = 72 + 6 + kC.payload.size() + 4;
  const std::string chain = ChainedTrailer({kA, kB, kC});
  // Counted back from the end: the footer, the index's own descriptor, kC's entry, then the last 8
  // bytes of kB's entry, which are its size and, 4 bytes later, its offset.
  const size_t size_in_entry_b = 72 + 6 + 10 + 8;
  const std::string index = IndexedTrailer({kA, kB, kC});
  const std::string v2 = Version2Trailer("{}", "wrapped");
  const TrailerRecord json{FrameTypeMetadata, FrameFormatJson, "{}"};
  // In the chain only 8 + 6 + 12 = 26 bytes of trailer stand in front of kB's descriptor, so a
  // size of 100 starts in the media. The offset 0xFFFFFFFC plus kB's 12 bytes is 8 in 32 bits,
  // which looks in range. In version 2 the gyro block's size opens a 44-byte footer, in front of
  // the 2 bytes of metadata and the 40 of the last footer.
  const struct {
    const char* damage;
    std::string trailer;
    std::vector<TrailerRecord> listed;
  } cases[] = {
      {"negative size", Patched(chain, size_of_b, 0xFFFFFFFF), {kC}},
      {"size reaching into the media", Patched(chain, size_of_b, 100), {kC}},
      {"entry too long", Patched(index, size_in_entry_b, 1000), {kA, kC}},
      {"entry size negative as int32", Patched(index, size_in_entry_b, 0x80000000), {kA, kC}},
      {"entry offset that wraps", Patched(index, size_in_entry_b - 4, 0xFFFFFFFC), {kA, kC}},
      {"empty gyro block", Patched(v2, 40 + 2 + 44, 0), {json}},
      {"gyro block longer than the file", Patched(v2, 40 + 2 + 44, 0xFFFFFFF0), {json}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    TestSource source(kMedia + c.trailer);
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    EXPECT_EQ(ListedRecords(tool), c.listed);
  }
}

TEST(TrailerRead, ProbingIsQuietAndOnlyDetoursAreLogged) {
  constexpr char kIndexMet[] = "met new extra tail with dirty data";
  const std::vector<TrailerRecord> many(250, kB);
  const struct {
    const char* file_kind;
    std::string file;
    int result;
    std::vector<const char*> lines;
  } cases[] = {
      {"media alone", kMedia, kNoTrailer, {}},
      {"version 2", kMedia + Version2Trailer("{}", "wrapped"), 0, {}},
      {"chain", kMedia + ChainedTrailer({kA, kB}), 0, {}},
      {"40 bytes of version 2",
       Version2Trailer(""),
       0,
       {"current file size smaller than header size"}},
      {"index", kMedia + IndexedTrailer({kA, kB}), 0, {kIndexMet}},
      {"index beyond the first read",
       IndexedTrailer(many),
       0,
       {kIndexMet, "get tail header data from buffer failed, roll back to seek from file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_kind);
    TestSource source(c.file);
    IOTool tool(&source);
    const support::LogCapture log;
    EXPECT_EQ(tool.ReadHeader(), c.result);
    const std::string text = log.text();
    // Counting the newlines catches a line that nobody expects, which the search for known lines
    // below would miss.
    EXPECT_EQ(std::ranges::count(text, '\n'), std::ssize(c.lines)) << text;
    for (const char* line : c.lines) EXPECT_TRUE(log.Contains(line)) << line;
  }
}

TEST(TrailerRead, LengthReachingIntoZerosGivesABoundedList) {
  const std::string file = std::string(1 << 20, '\0') + ChainedTrailer({kA});
  // The length now covers the whole file, so the walk goes on from kA into the zeros. Six zero
  // bytes read as a descriptor of type 0 and size 0, and each takes the walk back by 6 bytes only:
  // 1 MiB would give some 174,762 records without the bound.
  TestSource source(Patched(file, 40, file.size()));
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  EXPECT_EQ(std::ssize(tool.GetFrameInfoList()), V3Reader::kMaxRecords);
  EXPECT_THAT(ListedRecords(tool), ElementsAre(kA));
}

TEST(TrailerRead, LookupByTypeTakesTheLastListedAndChecksTheRange) {
  TestSource source(kMedia + ChainedTrailer({{3, 0, "older"}, {3, 0, "newer"}}));
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  std::vector<FrameInfo> both;
  tool.GetFrameInfos(FrameTypeGyro, &both);
  // Offsets count from the start of the trailer: "older" takes 0 to 4, its descriptor 5 to 10, and
  // "newer" starts at 11. The chain lists "newer" first, so the lookup by type, which takes the
  // last listed, gives "older".
  ASSERT_THAT(both, ElementsAre(FrameInfo{FrameTypeGyro, FrameFormatBinary, 11, 5},
                                FrameInfo{FrameTypeGyro, FrameFormatBinary, 0, 5}));

  char text[6] = {};
  EXPECT_EQ(tool.ReadFrame(FrameTypeGyro, text, 4, 1), 0);
  EXPECT_STREQ(text, "lder");
  const int max = std::numeric_limits<int>::max();
  // The record has 5 bytes. 5 at 1 ends at 6, and 0 at 6 starts beyond the end though it asks for
  // nothing. The two pairs with `max` overflow an int when added, so the range has to be checked
  // without that sum.
  for (const auto& [len, pos] : {std::pair{5, 1}, {-1, 0}, {1, -1}, {0, 6}, {2, max}, {max, 2}}) {
    EXPECT_EQ(tool.ReadFrame(FrameTypeGyro, text, len, pos), kRefused) << len << " at " << pos;
  }

  const support::LogCapture log;
  EXPECT_EQ(tool.ReadFrame(FrameTypeGps, text, 1, 0), kRefused);
  // A record passed by the caller must match a listed one in its offset too; "newer" is at 11, so
  // 12 finds none.
  both[0].offset = 12;
  EXPECT_EQ(tool.ReadFrame(both[0], text, 1, 0), kRefused);
  EXPECT_TRUE(log.Contains("no frame found. type: 7\n"));
  EXPECT_TRUE(log.Contains("no frame found. type: 3 offset: 12\n"));
}

// Runs a reader without IOTool. Reading into a stream only moves it to the payload's place in the
// whole file and copies nothing. Both trailers passed in begin with the gyro payload, which is
// what the head bytes show.
template <typename Reader>
void ExpectStreamAndHeadAccess(const std::string& trailer) {
  TestSource source(kMedia + trailer);
  ParseInfo info;
  Reader reader(&source, &info);
  ASSERT_EQ(reader.ReadHeader(), 0);
  std::istringstream stream(source.Content());
  EXPECT_EQ(reader.ReadFrame(FrameTypeGps, stream), kRefused);
  ASSERT_EQ(reader.ReadFrame(FrameTypeMetadata, stream), 0);
  EXPECT_EQ(stream.tellg(), source.Content().find("metadata"));
  char head[5] = {};
  ASSERT_EQ(reader.ReadHeadBytes(head, 4), 0);
  EXPECT_STREQ(head, "gyro");
}

TEST(TrailerRead, ReadersPositionAStreamAndReadTheHead) {
  ExpectStreamAndHeadAccess<V2Reader>(Version2Trailer(kA.payload, kB.payload));
  ExpectStreamAndHeadAccess<V3Reader>(ChainedTrailer({kB, kA}));
}

TEST(TrailerRead, MetadataCostsTheSameWhateverTheSizeOfMediaAndGyro) {
  const std::string big(1 << 20, 'x');
  const std::vector<TrailerRecord> records = {kA, {FrameTypeGyro, 0, big}};
  for (const std::string& trailer :
       {ChainedTrailer(records), IndexedTrailer(records), Version2Trailer(kA.payload, big)}) {
    TestSource source(big + trailer);
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    std::string metadata(kA.payload.size(), '\0');
    ASSERT_EQ(tool.ReadFrame(FrameTypeMetadata, metadata.data(), metadata.size(), 0), 0);
    EXPECT_EQ(metadata, kA.payload);
    // At most 2000 + 40 + 44 + 8 = 2092 bytes of a file of over 2 MiB. The chain has kA in front
    // of the large record, so the reader must step over that by its size alone.
    EXPECT_LE(source.bytes_read, 2000 + 40 + 44 + std::ssize(metadata));
  }
}

TEST(TrailerRead, SeededDescriptionStandsUntilTheTrailerIsReplaced) {
  TestSource source(ChainedTrailer({kA, kB}));
  IOTool tool(&source);
  EXPECT_FALSE(tool.IsParseInfoSet());
  // Bytes 4 to 7 of the trailer are the "data" of "metadata", listed as a type that the trailer
  // does not hold. Had ReadHeader parsed the trailer again, kB and kA would be listed instead.
  tool.SetParseInfo(0, source.Size(), {{FrameTypeGps, FrameFormatBinary, 4, 4}});
  EXPECT_TRUE(tool.IsParseInfoSet());
  ASSERT_EQ(tool.ReadHeader(), 0);
  EXPECT_THAT(ListedRecords(tool), ElementsAre(TrailerRecord{FrameTypeGps, 0, "data"}));

  const std::string replacement = ChainedTrailer({kC});
  ASSERT_EQ(tool.WriteExtraInfo(replacement.data(), replacement.size()), 0);
  EXPECT_THAT(ListedRecords(tool), ElementsAre(kC));
}

TEST(TrailerRead, ReadsWithoutATrailerOrOfTheWrongSizeAreRefused) {
  TestSource source(kMedia);
  IOTool tool(&source);
  char byte = 'x';
  EXPECT_EQ(tool.ReadFrame(FrameTypeGyro, &byte, 1, 0), kRefused);
  EXPECT_EQ(tool.ReadFrame(FrameInfo{FrameTypeGyro, FrameFormatBinary, 0, 1}, &byte, 1, 0),
            kRefused);
  EXPECT_EQ(tool.ReadExtraInfo(&byte, 1), kRefused);
  EXPECT_EQ(byte, 'x');

  const std::string trailer = ChainedTrailer({kA});
  TestSource file(kMedia + trailer);
  IOTool reader(&file);
  ASSERT_EQ(reader.ReadHeader(), 0);
  // One byte longer than the trailer, so that the largest size tried fits the buffer and a refused
  // read that writes anything shows up in the comparison below.
  std::string whole(trailer.size() + 1, 'x');
  for (const int size : {0, 1, int(trailer.size()) - 1, int(trailer.size()) + 1}) {
    EXPECT_EQ(reader.ReadExtraInfo(whole.data(), size), kRefused) << size;
  }
  EXPECT_EQ(whole, std::string(trailer.size() + 1, 'x'));
  EXPECT_EQ(reader.ReadExtraInfo(nullptr, int(trailer.size())), kRefused);
  EXPECT_EQ(reader.ReadExtraInfo(whole.data(), int(trailer.size())), 0);
  EXPECT_EQ(whole.substr(0, trailer.size()), trailer);
}

TEST(TrailerRead, AVersionThatIsNeither2Nor3IsRefused) {
  const std::string file = kMedia + ChainedTrailer({kA, kB});
  for (const int version : {0, 1, 4, -1}) {
    SCOPED_TRACE(version);
    TestSource source(file);
    IOTool tool(&source);
    EXPECT_EQ(tool.CreateExtraInfo(version), kRefused);
    EXPECT_EQ(tool.Version(), 0);
    EXPECT_FALSE(tool.SetupReader(version));
    EXPECT_FALSE(tool.SetupWriter(version));

    ASSERT_EQ(tool.ReadHeader(), 0);
    // A refused version must not cost the tool the reader and writer it already has; the listing
    // and the deletion below need both.
    EXPECT_FALSE(tool.SetupReader(version));
    EXPECT_FALSE(tool.SetupWriter(version));
    EXPECT_EQ(tool.CreateExtraInfo(version), kRefused);
    EXPECT_EQ(source.Content(), file);
    EXPECT_EQ(tool.Version(), Version3);
    EXPECT_THAT(ListedRecords(tool), ElementsAre(kB, kA)) << "the tool still reads its trailer";
    EXPECT_EQ(tool.DeleteFrame(FrameTypeGyro), 0) << "and writes it";
    EXPECT_EQ(source.Content(), kMedia + ChainedTrailer({kA}));
  }
}

TEST(FrameInfo, HasNamesThatConvertBack) {
  for (int value = 0; value < 256; ++value) {
    // 130 is what an unknown name converts to, and it is itself among the values without a name.
    const bool named = (value >= 1 && value <= 22 && value != 18) || value == 128;
    const std::string name = FrameTypeToString(static_cast<FrameType>(value));
    EXPECT_EQ(name != "unknown_type", named) << value;
    EXPECT_EQ(StringToFrameType(name), named ? value : 130);
  }
  std::ostringstream text;
  // The third field is the offset, which the text leaves out; the 12 is the size.
  text << FrameInfo{FrameTypeStarNum, FrameFormatJson, 0, 12};
  EXPECT_EQ(text.str(), "type 8 - start_num, format 2 - json , size 12bytes");
}

}  // namespace
}  // namespace extra_info
