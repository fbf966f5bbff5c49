#include <gmock/gmock.h>

#include <functional>
#include <optional>
#include <random>

#include "helpers.h"
#include "metadata/source/file_source.h"
#include "metadata/trailer/reader.h"
#include "metadata/trailer/writer.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace extra_info {
namespace {

using support::ChainedTrailer;
using support::IndexedTrailer;
using support::RandomBytes;
using support::ReadTrailer;
using support::TrailerRecord;
using support::Version2Trailer;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using Records = std::vector<TrailerRecord>;

const std::string kMedia = RandomBytes(300);
const TrailerRecord kMetadata{FrameTypeMetadata, FrameFormatJson, "metadata"};
const TrailerRecord kGyro{FrameTypeGyro, FrameFormatProtobuf, "gyro samples"};
const TrailerRecord kGps{FrameTypeGps, FrameFormatBinary, "gps"};
constexpr int64_t kPageSize = 4096;
constexpr int64_t kSignatureSize = 32;

FrameInfo InfoOf(const TrailerRecord& record) {
  return {static_cast<FrameType>(record.type), static_cast<FrameFormat>(record.format)};
}

int Write(IOTool& tool, const TrailerRecord& record) {
  FrameInfo info = InfoOf(record);
  return tool.WriteFrame(info, record.payload.data(), record.payload.size());
}

int Append(IOTool& tool, const TrailerRecord& record) {
  FrameInfo info = InfoOf(record);
  return tool.AppendFrame(info, record.payload.data(), record.payload.size());
}

// Checks the file with a fresh tool and with the independent reader.
void ExpectFileHolds(TestSource& source, const Records& expected) {
  EXPECT_GE(source.lowest_change, std::ssize(kMedia));
  EXPECT_FALSE(source.unordered_change) << "a power cut could lose the trailer";
  IOTool fresh(&source);
  ASSERT_EQ(fresh.ReadHeader(), 0);
  EXPECT_THAT(ListedRecords(fresh), UnorderedElementsAreArray(expected));
  const auto trailer = ReadTrailer(source.Content());
  ASSERT_TRUE(trailer);
  EXPECT_THAT(trailer->records, UnorderedElementsAreArray(expected));
}

TEST(TrailerWrite, BuildsTheSameFileAsTheIndependentWriter) {
  const support::TempDir dir;
  const std::string path = dir / "größe.mp4";
  FileSource source(path);
  IOTool tool(&source);

  support::WriteFile(path, kMedia);
  ASSERT_EQ(tool.CreateExtraInfo(Version3), 0);
  EXPECT_EQ(support::ReadFile(path), kMedia + ChainedTrailer({{1, 1, ""}}));
  ASSERT_EQ(Write(tool, kMetadata), 0);
  ASSERT_EQ(Append(tool, kGyro), 0);
  ASSERT_EQ(Append(tool, kGps), 0);
  ASSERT_EQ(Append(tool, {FrameTypeGps, 0, ""}), 0);
  EXPECT_EQ(support::ReadFile(path), kMedia + ChainedTrailer({kMetadata, kGyro, kGps}));
  ASSERT_EQ(tool.DeleteFrame(FrameTypeGyro), 0);
  EXPECT_EQ(support::ReadFile(path), kMedia + ChainedTrailer({kMetadata, kGps}));

  ASSERT_EQ(tool.WriteExtraInfo(nullptr, 0), 0);
  EXPECT_EQ(tool.Version(), 0);
  ASSERT_EQ(tool.CreateExtraInfo(Version2), 0);
  EXPECT_EQ(support::ReadFile(path), kMedia + Version2Trailer(""));
  EXPECT_EQ(tool.TotalSize(), 0);
  ASSERT_EQ(Write(tool, kGyro), 0);
  ASSERT_EQ(Write(tool, kMetadata), 0);
  EXPECT_EQ(support::ReadFile(path), kMedia + Version2Trailer(kMetadata.payload, kGyro.payload));

  const std::string replacement = IndexedTrailer({kGps});
  ASSERT_EQ(tool.WriteExtraInfo(replacement.data(), replacement.size()), 0);
  EXPECT_EQ(support::ReadFile(path), kMedia + replacement);
  EXPECT_THAT(ListedRecords(tool), ElementsAre(kGps));
}

TEST(TrailerWrite, Version3SurvivesRandomChanges) {
  const Records initial = {kMetadata, kGyro, kGps};
  const std::string layouts[] = {ChainedTrailer(initial), IndexedTrailer(initial),
                                 IndexedTrailer(initial, 17)};
  PythonWitness witness;
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 random(seed);
    TestSource source(kMedia + layouts[seed % 3]);
    IOTool tool(&source);
    Records expected = initial;
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << step);
      if (step == 0 || random() % 5 == 0) {
        ASSERT_EQ(tool.ReadHeader(), 0);
      }
      const auto type = static_cast<FrameType>(1 + random() % 7);
      const TrailerRecord record{type, static_cast<uint8_t>(random() % 3),
                                 RandomBytes(1 + random() % 700, random())};
      const auto of_type = [type](const TrailerRecord& r) { return r.type == type; };
      switch (random() % 4) {
        case 0:
          ASSERT_EQ(Write(tool, record), 0);
          std::erase_if(expected, of_type);
          expected.push_back(record);
          break;
        case 1:
          ASSERT_EQ(Append(tool, record), 0);
          expected.push_back(record);
          break;
        case 2:
          ASSERT_EQ(tool.DeleteFrames(type), 0);
          std::erase_if(expected, of_type);
          break;
        default:
          const Records listed = ListedRecords(tool);
          ASSERT_EQ(tool.DeleteFrame(type), 0);
          if (const auto first = std::ranges::find_if(listed, of_type); first != listed.end()) {
            expected.erase(std::ranges::find(expected, *first));
          }
      }
      ASSERT_THAT(ListedRecords(tool), UnorderedElementsAreArray(expected));
      ASSERT_EQ(tool.StartOffset() + tool.TotalSize(), source.Size());
      ASSERT_NO_FATAL_FAILURE(ExpectFileHolds(source, expected));
      ASSERT_EQ(ReadTrailer(source.Content())->indexed, seed % 3 != 0);
      witness.Keep(source.Content(), kMedia.size(), expected,
                   (testing::Message() << "seed " << seed << ", step " << step).GetString());
    }
  }
  witness.Check();
}

TEST(TrailerWrite, Version2SurvivesRandomChanges) {
  PythonWitness witness;
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 random(seed);
    TrailerRecord metadata = kMetadata;
    TrailerRecord gyro = kGyro;
    TestSource source(kMedia + Version2Trailer(metadata.payload, gyro.payload));
    IOTool tool(&source);
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << step);
      if (step == 0 || random() % 5 == 0) {
        ASSERT_EQ(tool.ReadHeader(), 0);
      }
      const auto action = random() % 5;
      if (action == 0) {
        ASSERT_EQ(tool.DeleteFrames(FrameTypeGyro), 0);
        gyro.payload.clear();
      } else {
        TrailerRecord& record = action % 2 ? metadata : gyro;
        record.payload = RandomBytes(1 + random() % 200, random());
        ASSERT_EQ(action <= 2 ? Write(tool, record) : Append(tool, record), 0);
      }

      std::string read(metadata.payload.size(), '\0');
      ASSERT_EQ(tool.ReadFrame(FrameTypeMetadata, read.data(), read.size(), 0), 0);
      ASSERT_EQ(read, metadata.payload);
      const Records expected = gyro.payload.empty() ? Records{metadata} : Records{metadata, gyro};
      ASSERT_NO_FATAL_FAILURE(ExpectFileHolds(source, expected));
      witness.Keep(source.Content(), kMedia.size(), expected,
                   (testing::Message() << "seed " << seed << ", step " << step).GetString());
    }
  }
  witness.Check();
}

TEST(TrailerWrite, RefusedRecordChangesNothing) {
  const std::string file = kMedia + Version2Trailer(kMetadata.payload, kGyro.payload);
  TestSource source(file);
  IOTool tool(&source);
  ASSERT_TRUE(tool.SetupWriter(Version2));
  EXPECT_EQ(Write(tool, kMetadata), kRefused) << "nothing is parsed yet";

  ASSERT_EQ(tool.ReadHeader(), 0);
  const support::LogCapture log;
  EXPECT_EQ(Write(tool, {FrameTypeMetadata, FrameFormatJson, ""}), kRefused);
  EXPECT_TRUE(log.Contains("write frame error."));
  EXPECT_EQ(Write(tool, kGps), kRefused);
  EXPECT_TRUE(log.Contains("only support writing metadata and gyro"));
  EXPECT_EQ(tool.WriteExtraInfo("x", -1), kRefused);
  EXPECT_EQ(source.Content(), file);

  ASSERT_EQ(tool.CreateExtraInfo(Version3), 0);
  const std::string created = source.Content();
  FrameInfo info = InfoOf(kMetadata);
  EXPECT_EQ(tool.WriteFrame(info, "x", -1), kRefused);
  EXPECT_EQ(tool.WriteFrame(info, "x", std::numeric_limits<int>::max()), kRefused);
  // A fresh index would leave it out, and as the last record it would be read as the index.
  for (const FrameFormat format : {FrameFormatBinary, FrameFormatProtobuf}) {
    FrameInfo index{FrameTypeIndex, format};
    const std::string entry = "\x07\x00\x01\x00\x00\x00\x00\x00\x00\x00";
    EXPECT_EQ(tool.AppendFrame(index, entry.data(), entry.size()), kRefused);
    EXPECT_EQ(tool.WriteFrame(index, entry.data(), entry.size()), kRefused);
  }
  EXPECT_EQ(source.Content(), created);
}

using Change = std::function<int(IOTool&)>;

// The footer of a version-2 trailer is its metadata's, so a gyro block needs metadata behind it,
// empty where none is listed, as in a created trailer.
TEST(TrailerWrite, Version2GyroBlockWithoutMetadataIsReadable) {
  const TrailerRecord gyro{FrameTypeGyro, FrameFormatProtobuf, RandomBytes(300, 12)};
  const TrailerRecord empty_metadata{FrameTypeMetadata, FrameFormatJson, ""};
  const std::string with_gyro = kMedia + Version2Trailer(kMetadata.payload, kGyro.payload);
  const struct {
    const char* start;
    std::string file;
    Change prepare;
  } starts[] = {
      {"created", kMedia, [](IOTool& tool) { return tool.CreateExtraInfo(Version2); }},
      {"metadata deleted", with_gyro,
       [](IOTool& tool) {
         if (const int error = tool.ReadHeader()) return error;
         return tool.DeleteFrames(FrameTypeMetadata);
       }},
      {"emptied", with_gyro,
       [](IOTool& tool) {
         if (const int error = tool.ReadHeader()) return error;
         if (const int error = tool.DeleteFrames(FrameTypeMetadata)) return error;
         return tool.DeleteFrames(FrameTypeGyro);
       }},
  };
  const Change writes[] = {[&](IOTool& tool) { return Append(tool, gyro); },
                           [&](IOTool& tool) { return Write(tool, gyro); }};
  for (const auto& start : starts) {
    for (const Change& write : writes) {
      SCOPED_TRACE(start.start);
      TestSource source(start.file);
      IOTool tool(&source);
      ASSERT_EQ(start.prepare(tool), 0);
      ASSERT_EQ(write(tool), 0);
      EXPECT_EQ(source.Content(), kMedia + Version2Trailer("", gyro.payload));
      ExpectFileHolds(source, {gyro, empty_metadata});
      EXPECT_THAT(ListedRecords(tool), UnorderedElementsAreArray({gyro, empty_metadata}));

      ASSERT_EQ(Write(tool, kMetadata), 0);
      EXPECT_EQ(source.Content(), kMedia + Version2Trailer(kMetadata.payload, gyro.payload));
    }
  }
}

// Every change of the full-disk tests, on each of their trailers.
void ForEachChange(const std::function<void(const std::string& trailer, const Change&)>& test) {
  const TrailerRecord metadata{FrameTypeMetadata, FrameFormatJson, std::string(60, 'm')};
  const TrailerRecord gyro{FrameTypeGyro, FrameFormatProtobuf, std::string(60, 'g')};
  const TrailerRecord long_gyro{FrameTypeGyro, FrameFormatProtobuf, std::string(200, 'G')};
  const std::string other = ChainedTrailer({metadata, gyro});
  const std::pair<const char*, Change> changes[] = {
      {"write metadata", [&](IOTool& tool) { return Write(tool, metadata); }},
      {"write gyro", [&](IOTool& tool) { return Write(tool, gyro); }},
      {"append metadata", [&](IOTool& tool) { return Append(tool, metadata); }},
      {"append gyro", [&](IOTool& tool) { return Append(tool, gyro); }},
      // Grows the trailer by more than a footer.
      {"append long gyro", [&](IOTool& tool) { return Append(tool, long_gyro); }},
      // The fresh index can be longer than the record that goes.
      {"delete", [](IOTool& tool) { return tool.DeleteFrames(FrameTypeGyro); }},
      {"replace", [&](IOTool& tool) { return tool.WriteExtraInfo(other.data(), other.size()); }},
  };
  const std::pair<const char*, std::string> trailers[] = {
      {"chained", ChainedTrailer({kMetadata, kGyro, kGps})},
      {"indexed", IndexedTrailer({kMetadata, kGyro, kGps})},
      {"version 2 with gyro", Version2Trailer(kMetadata.payload, kGyro.payload)},
      {"version 2", Version2Trailer(kMetadata.payload)},
  };
  for (const auto& [layout, trailer] : trailers) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(testing::Message() << name << " on " << layout);
      test(trailer, change);
    }
  }
}

TEST(TrailerWrite, ChangeThatDoesNotFitOnTheDiskLeavesFileAndToolAsTheyWere) {
  ForEachChange([](const std::string& trailer, const Change& change) {
    TestSource roomy(kMedia + trailer), source(kMedia + trailer);
    IOTool reference(&roomy), tool(&source);
    ASSERT_EQ(reference.ReadHeader(), 0);
    ASSERT_EQ(change(reference), 0);

    // Room for the change and a copy of the changed trailer, behind zeros up to a page boundary,
    // at least a signature's length of them.
    ASSERT_EQ(tool.ReadHeader(), 0);
    const int64_t enough =
        std::max(source.Size(), roomy.Size()) + reference.TotalSize() + kPageSize + kSignatureSize;
    for (source.capacity = source.Size(); change(tool) != 0; ++source.capacity) {
      ASSERT_LE(source.capacity, enough);
      ASSERT_EQ(change(tool), TestSource::kDiskFull);
      ASSERT_EQ(source.Content(), kMedia + trailer);
    }
    EXPECT_EQ(source.Content(), roomy.Content());
    EXPECT_GE(source.lowest_change, std::ssize(kMedia));
  });
}

// As on a copy-on-write file system, where cutting the trailer gives no room back to write it
// again.
TEST(TrailerWrite, ChangeThatDoesNotFitWhereACutFreesNothingLeavesTheTrailer) {
  ForEachChange([](const std::string& trailer, const Change& change) {
    TestSource roomy(kMedia + trailer);
    IOTool reference(&roomy);
    ASSERT_EQ(reference.ReadHeader(), 0);
    const Records before = ListedRecords(reference);
    ASSERT_EQ(change(reference), 0);
    IOTool changed(&roomy);
    ASSERT_EQ(changed.ReadHeader(), 0);
    const Records after = ListedRecords(changed);

    for (int64_t room = 0;; ++room) {
      SCOPED_TRACE(testing::Message() << room << " bytes of room");
      ASSERT_LE(room, 2 * roomy.Size());
      TestSource source(kMedia + trailer);
      source.room = room;
      IOTool tool(&source);
      ASSERT_EQ(tool.ReadHeader(), 0);
      if (const int result = change(tool); result != 0) {
        ASSERT_EQ(result, TestSource::kDiskFull);
        ASSERT_EQ(source.Content(), kMedia + trailer);
        ASSERT_EQ(ListedRecords(tool), before);
        continue;
      }
      // With room for the interim trailer but not for the bytes in place, it is the trailer, and
      // the tool describes where it lies.
      IOTool fresh(&source);
      ASSERT_EQ(fresh.ReadHeader(), 0);
      ASSERT_EQ(ListedRecords(fresh), after);
      ASSERT_THAT(ListedRecords(tool), UnorderedElementsAreArray(after));
      ASSERT_EQ(tool.StartOffset(), fresh.StartOffset());
      ASSERT_EQ(tool.StartOffset() + tool.TotalSize(), source.Size());
      if (source.Content() == roomy.Content()) break;
    }
  });
}

// A file that keeps its content after every write and cut, as a program stopped there leaves it.
class StoppedSource : public TestSource {
 public:
  using TestSource::TestSource;

  int Write(const void* src, int len, int64_t pos) override {
    const int result = TestSource::Write(src, len, pos);
    states.push_back(Content());
    return result;
  }

  int Truncate(int64_t size) override {
    const int result = TestSource::Truncate(size);
    states.push_back(Content());
    return result;
  }

  std::vector<std::string> states;
};

// Stopped between any two writes or cuts of a change, the file ends in the old trailer or the new
// one, whole, and never in the new footer over old bytes.
TEST(TrailerWrite, AProgramStoppedAtAnyStepLeavesTheOldTrailerOrTheNewOne) {
  ForEachChange([](const std::string& trailer, const Change& change) {
    TestSource old_file(kMedia + trailer);
    IOTool old_tool(&old_file);
    ASSERT_EQ(old_tool.ReadHeader(), 0);
    const Records before = ListedRecords(old_tool);

    StoppedSource source(kMedia + trailer);
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    ASSERT_EQ(change(tool), 0);
    IOTool new_tool(&source);
    ASSERT_EQ(new_tool.ReadHeader(), 0);
    const Records after = ListedRecords(new_tool);
    for (size_t step = 0; step < source.states.size(); ++step) {
      SCOPED_TRACE(testing::Message() << "stopped after step " << step);
      TestSource stopped(source.states[step]);
      IOTool fresh(&stopped);
      ASSERT_EQ(fresh.ReadHeader(), 0);
      const Records found = ListedRecords(fresh);
      EXPECT_TRUE(found == before || found == after)
          << testing::PrintToString(found) << " is neither " << testing::PrintToString(before)
          << " nor " << testing::PrintToString(after);
      const auto independent = ReadTrailer(source.states[step]);
      ASSERT_TRUE(independent);
      EXPECT_THAT(independent->records, UnorderedElementsAreArray(found));
    }
  });
}

// A file that a program killed at any point of a change could leave: after every cut, and inside
// every write after each page of it has landed. `found` hears of each state.
class KilledSource : public TestSource {
 public:
  static constexpr int kPage = 4096;

  KilledSource(const std::string& bytes, std::function<void(const std::string&)> found)
      : TestSource(bytes), found_(std::move(found)) {}

  int Write(const void* src, int len, int64_t pos) override {
    const int64_t at = pos < 0 ? Size() : pos;
    // Of what does not fit, nothing lands.
    const int64_t fitting = std::min({int64_t{len}, capacity - at, room});
    for (int landed = kPage; landed < fitting; landed += kPage) {
      std::string state = Content();
      state.resize(std::max<int64_t>(state.size(), at + landed));
      state.replace(at, landed, static_cast<const char*>(src), landed);
      found_(state);
    }
    const int result = TestSource::Write(src, len, pos);
    found_(Content());
    return result;
  }

  int Truncate(int64_t size) override {
    const int result = TestSource::Truncate(size);
    found_(Content());
    return result;
  }

 private:
  std::function<void(const std::string&)> found_;
};

// What a fresh reader finds at each kill point: a trailer that lists no record but those of
// `before`, byte for byte.
std::function<void(const std::string&)> ListsOnlyRecordsOf(const Records& before) {
  return [&before, kills = 0](const std::string& state) mutable {
    ++kills;
    TestSource killed(state);
    IOTool fresh(&killed);
    ASSERT_EQ(fresh.ReadHeader(), 0) << "at kill point " << kills;
    for (const TrailerRecord& record : ListedRecords(fresh)) {
      ASSERT_THAT(before, testing::Contains(record)) << "at kill point " << kills;
    }
  };
}

// Only a kill inside the interim trailer, which holds what the change writes, leaves no footer.
TEST(TrailerWrite, AProgramKilledInsideAWriteLeavesNoFooterOnlyInsideTheInterim) {
  const TrailerRecord large{FrameTypeGyro, FrameFormatProtobuf, RandomBytes(1 << 20, 4)};
  const TrailerRecord edited{FrameTypeMetadata, FrameFormatJson, "edited"};
  const std::string trailer = ChainedTrailer({kGps, large, kMetadata});
  const std::pair<const char*, Change> changes[] = {
      {"append", [](IOTool& tool) { return Append(tool, kGyro); }},
      {"edit the metadata", [&](IOTool& tool) { return Write(tool, edited); }},
      {"delete the metadata", [](IOTool& tool) { return tool.DeleteFrames(FrameTypeMetadata); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TestSource roomy(kMedia + trailer);
    IOTool reference(&roomy);
    ASSERT_EQ(reference.ReadHeader(), 0);
    const Records before = ListedRecords(reference);
    ASSERT_EQ(change(reference), 0);
    IOTool changed(&roomy);
    ASSERT_EQ(changed.ReadHeader(), 0);
    const Records after = ListedRecords(changed);

    int points = 0, without_footer = 0;
    KilledSource source(kMedia + trailer, [&](const std::string& state) {
      ++points;
      TestSource killed(state);
      IOTool fresh(&killed);
      if (fresh.ReadHeader() != 0) {
        ++without_footer;
        return;
      }
      const Records found = ListedRecords(fresh);
      EXPECT_TRUE(found == before || found == after) << "at kill point " << points;
    });
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    ASSERT_EQ(change(tool), 0);
    EXPECT_EQ(source.Content(), roomy.Content());
    EXPECT_LE(without_footer, 1) << "of " << points << " kill points";
  }
}

// The records of `found` besides one of each of `kept`; nothing where one of those is missing.
std::optional<Records> Besides(const Records& found, const Records& kept) {
  Records rest = found;
  for (const TrailerRecord& record : kept) {
    const auto listed = std::ranges::find(rest, record);
    if (listed == rest.end()) return std::nullopt;
    rest.erase(listed);
  }
  return rest;
}

// Without room for an interim trailer, a deletion writes over the record it drops, also the records
// behind it, moved down. Marks that make the dropped records read as no records of their type go
// first (in version 2 the gyro block's signature is zeroed), so a kill at any point finds the
// records that stay as they were, and each dropped one whole or not at all, besides outdated
// indexes.
TEST(TrailerWrite, ADeletionOnAFullDiskListsEveryRecordWholeAtEveryKill) {
  const TrailerRecord large_gyro{FrameTypeGyro, FrameFormatProtobuf, RandomBytes(3 * 4096, 6)};
  // As the last record, marked as an outdated index, its payload would be read as an index.
  const TrailerRecord binary_gyro{FrameTypeGyro, FrameFormatBinary, RandomBytes(3 * 4096, 7)};
  const std::pair<const char*, std::string> cases[] = {
      {"version 2", Version2Trailer(kMetadata.payload, large_gyro.payload)},
      {"chained", ChainedTrailer({kMetadata, kGps, large_gyro})},
      {"chained, a binary record last", ChainedTrailer({kMetadata, kGps, binary_gyro})},
      {"chained, records behind the dropped one", ChainedTrailer({kMetadata, large_gyro, kGps})},
      {"chained, two records dropped", ChainedTrailer({kMetadata, large_gyro, kGps, kGyro})},
      {"indexed", IndexedTrailer({kMetadata, kGps, binary_gyro})},
      {"indexed, records behind the dropped one", IndexedTrailer({kMetadata, large_gyro, kGps})},
  };
  for (const auto& [layout, trailer] : cases) {
    SCOPED_TRACE(layout);
    TestSource old_file(kMedia + trailer);
    IOTool old_tool(&old_file);
    ASSERT_EQ(old_tool.ReadHeader(), 0);
    const Records before = ListedRecords(old_tool);
    Records after = before;
    std::erase_if(after, [](const TrailerRecord& record) { return record.type == FrameTypeGyro; });

    int kills = 0;
    KilledSource source(kMedia + trailer, [&](const std::string& state) {
      SCOPED_TRACE(testing::Message() << "kill point " << ++kills);
      TestSource killed(state);
      IOTool fresh(&killed);
      ASSERT_EQ(fresh.ReadHeader(), 0);
      const Records found = ListedRecords(fresh);
      // Each dropped record is marked apart.
      const auto dropped = Besides(found, after);
      ASSERT_TRUE(dropped) << testing::PrintToString(found);
      for (const TrailerRecord& record : *dropped) {
        EXPECT_EQ(record.type, FrameTypeGyro);
        EXPECT_THAT(before, testing::Contains(record)) << testing::PrintToString(found);
      }
      const auto independent = ReadTrailer(state);
      ASSERT_TRUE(independent);
      Records records = independent->records;
      std::erase_if(records, [](const TrailerRecord& record) { return record.type == 0; });
      EXPECT_THAT(records, UnorderedElementsAreArray(found));
    });
    source.capacity = source.Size();
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    const support::LogCapture log;
    ASSERT_EQ(tool.DeleteFrames(FrameTypeGyro), 0);
    EXPECT_FALSE(log.Contains("the changed trailer stays")) << "there was room for a copy";
    ExpectFileHolds(source, after);
    TestSource roomy(kMedia + trailer);
    IOTool reference(&roomy);
    ASSERT_EQ(reference.ReadHeader(), 0);
    ASSERT_EQ(reference.DeleteFrames(FrameTypeGyro), 0);
    EXPECT_EQ(source.Content(), roomy.Content());
    EXPECT_GT(kills, 2);
  }
}

// A deletion on a full disk gives the bytes, listing and result of the same deletion with room,
// or fails and changes nothing.
TEST(TrailerWrite, ADeletionOnAFullDiskGivesWhatItGivesWithRoom) {
  const FrameType types[] = {FrameTypeMetadata, FrameTypeGyro, FrameTypeGps, FrameTypeExposure};
  int held = 0;
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    Records records;
    for (int count = 2 + random() % 4; std::ssize(records) < count;) {
      const size_t size = random() % 3 == 0 ? 2000 + random() % 20000 : random() % 300;
      records.push_back(
          {types[random() % 4], static_cast<uint8_t>(random() % 3), RandomBytes(size, random())});
    }
    const std::string trailer =
        random() % 2 ? ChainedTrailer(records) : IndexedTrailer(records, random() % 3 * 7);
    const FrameType dropped = types[random() % 4];
    const bool all = random() % 2;
    const auto remove = [&](IOTool& tool) {
      return all ? tool.DeleteFrames(dropped) : tool.DeleteFrame(dropped);
    };
    TestSource roomy(kMedia + trailer), source(kMedia + trailer);
    IOTool reference(&roomy), tool(&source);
    ASSERT_EQ(reference.ReadHeader(), 0);
    ASSERT_EQ(tool.ReadHeader(), 0);
    const auto before = tool.GetFrameInfoList();
    ASSERT_EQ(remove(reference), 0);
    source.capacity = source.Size();
    if (const int result = remove(tool); result != 0) {
      ASSERT_EQ(result, TestSource::kDiskFull);
      ASSERT_EQ(source.Content(), kMedia + trailer);
      ASSERT_EQ(tool.GetFrameInfoList(), before);
      continue;
    }
    ++held;
    ASSERT_EQ(source.Content(), roomy.Content());
    ASSERT_EQ(tool.GetFrameInfoList(), reference.GetFrameInfoList());
  }
  EXPECT_GT(held, 30);
}

// As on a nearly full copy-on-write disk, where every overwrite takes new room: a deletion over the
// record it drops that runs out of room part-way cannot put back what it overwrote either. The
// marks it wrote first keep the dropped records unreadable as what they were, also where it is
// killed; once they all stand, the deletion holds, or else fails with the others whole. Room is
// taken by blocks, so the two bytes of a mark land together: the room starts there.
TEST(TrailerWrite, ADeletionThatRunsOutOfRoomListsNoRecordWithOtherBytes) {
  const TrailerRecord large_gyro{FrameTypeGyro, FrameFormatBinary, RandomBytes(3 * 4096, 6)};
  const TrailerRecord large_gps{FrameTypeGps, FrameFormatBinary, RandomBytes(5000, 8)};
  const std::pair<const char*, std::string> cases[] = {
      {"chained", ChainedTrailer({kMetadata, kGps, large_gyro})},
      {"chained, records behind the dropped one",
       ChainedTrailer({kMetadata, large_gyro, large_gps})},
      {"chained, two records dropped", ChainedTrailer({kMetadata, large_gyro, large_gps, kGyro})},
      {"indexed, records behind the dropped one",
       IndexedTrailer({kMetadata, large_gyro, large_gps})},
  };
  for (const auto& [layout, trailer] : cases) {
    SCOPED_TRACE(layout);
    TestSource roomy(kMedia + trailer);
    IOTool reference(&roomy);
    ASSERT_EQ(reference.ReadHeader(), 0);
    const Records before = ListedRecords(reference);
    ASSERT_EQ(reference.DeleteFrames(FrameTypeGyro), 0);
    const Records after = ListedRecords(reference);

    // What a fresh reader finds: the records that stay as they were, and each dropped one whole
    // or gone; so the deletion does not hold while one is listed.
    const auto check = [&](TestSource& file, int result) {
      IOTool fresh(&file);
      ASSERT_EQ(fresh.ReadHeader(), 0);
      const Records found = ListedRecords(fresh);
      const auto dropped = Besides(found, after);
      ASSERT_TRUE(dropped) << testing::PrintToString(found);
      for (const TrailerRecord& record : *dropped) {
        ASSERT_NE(result, 0) << "the deletion held, and lists " << testing::PrintToString(found);
        ASSERT_THAT(before, testing::Contains(record)) << testing::PrintToString(found);
      }
    };
    int held_marked = 0;
    // Every count of bytes up to a few marks, then a step that meets every block at another place.
    for (int64_t room = 2;; room += room < 8 ? 1 : 61) {
      SCOPED_TRACE(testing::Message() << room << " bytes of room");
      ASSERT_LE(room, roomy.Size());
      // Also killed at any point, putting back what it overwrote among them.
      KilledSource source(kMedia + trailer, [&](const std::string& state) {
        TestSource killed(state);
        check(killed, 1);
      });
      source.capacity = source.Size();
      source.room = room;
      IOTool tool(&source);
      ASSERT_EQ(tool.ReadHeader(), 0);
      const int result = tool.DeleteFrames(FrameTypeGyro);
      ASSERT_NO_FATAL_FAILURE(check(source, result));
      IOTool fresh(&source);
      ASSERT_EQ(fresh.ReadHeader(), 0);
      ASSERT_EQ(ListedRecords(tool), ListedRecords(fresh));
      if (result != 0) {
        ASSERT_EQ(result, TestSource::kDiskFull);
        continue;
      }
      if (source.Content() == roomy.Content()) break;
      ++held_marked;
    }
    EXPECT_GT(held_marked, 0) << "no deletion held with its records marked";
  }
}

TEST(TrailerWrite, AFailedFlushKeepsTheOldTrailerOrTheNewOne) {
  const std::string file = kMedia + ChainedTrailer({kMetadata, kGyro});
  TestSource roomy(file);
  IOTool reference(&roomy);
  ASSERT_EQ(reference.ReadHeader(), 0);
  ASSERT_EQ(Write(reference, kMetadata), 0);
  EXPECT_EQ(roomy.flushes, 2);

  TestSource before_the_copy_stands(file);
  before_the_copy_stands.failing_flush = 1;
  IOTool tool(&before_the_copy_stands);
  ASSERT_EQ(tool.ReadHeader(), 0);
  EXPECT_EQ(Write(tool, kMetadata), TestSource::kFlushFailed);
  EXPECT_EQ(before_the_copy_stands.Content(), file);
  EXPECT_THAT(ListedRecords(tool), ElementsAre(kGyro, kMetadata));

  TestSource after_it(file);
  after_it.failing_flush = 2;
  IOTool changed(&after_it);
  ASSERT_EQ(changed.ReadHeader(), 0);
  const support::LogCapture log;
  EXPECT_EQ(Write(changed, kMetadata), 0);
  EXPECT_TRUE(log.Contains("the changed trailer stays behind the bytes it could not replace"));
  // The copy starts a page of its own, behind zeros.
  const int64_t copy = changed.StartOffset();
  EXPECT_EQ(copy % kPageSize, 0);
  EXPECT_GE(copy, std::ssize(file) + kSignatureSize);
  EXPECT_EQ(after_it.Content().substr(copy), roomy.Content().substr(kMedia.size()));
  EXPECT_EQ(after_it.Content().substr(file.size(), copy - file.size()),
            std::string(copy - file.size(), '\0'));
  ExpectFileHolds(after_it, {kGyro, kMetadata});
  EXPECT_THAT(ListedRecords(changed), ElementsAre(kGyro, kMetadata));
}

// A whole copy left behind the old trailer by a failed second stage stands behind dead bytes, which
// a later change that removes every record may cut back to.
TEST(TrailerWrite, DeadBytesInFrontOfACopyHoldNoTrailerOnceTheCopyGoes) {
  const TrailerRecord long_gyro{FrameTypeGyro, FrameFormatProtobuf, std::string(200, 'G')};
  const struct {
    const char* layout;
    std::string trailer;
    Change remove_all;
  } cases[] = {
      {"version 2", Version2Trailer(kMetadata.payload, long_gyro.payload),
       [](IOTool& tool) { return tool.DeleteFrames(FrameTypeMetadata); }},
      {"version 3", ChainedTrailer({kMetadata, long_gyro, kGps}),
       [](IOTool& tool) { return tool.WriteExtraInfo(nullptr, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    TestSource source(kMedia + c.trailer);
    source.failing_flush = 2;
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    ASSERT_EQ(tool.DeleteFrames(FrameTypeGyro), 0);
    ASSERT_GT(tool.StartOffset(), std::ssize(kMedia)) << "the copy is the trailer";
    IOTool later(&source);
    ASSERT_EQ(later.ReadHeader(), 0);
    ASSERT_EQ(c.remove_all(later), 0);
    IOTool fresh(&source);
    EXPECT_EQ(fresh.ReadHeader(), kNoTrailer) << testing::PrintToString(ListedRecords(fresh));
  }
}

// A change that grows the trailer and needs a whole copy writes the growth in front of the copy
// before the old bytes. A program killed at any point leaves a file from which a later removal of
// every record, which cuts back to the copy's start, leaves no mixture of old and new bytes.
TEST(TrailerWrite, AKilledGrowingChangeLeavesNoMixtureInFrontOfItsCopy) {
  const TrailerRecord long_gyro{FrameTypeGyro, FrameFormatProtobuf, RandomBytes(3 * 4096, 9)};
  const std::string trailer = Version2Trailer(kMetadata.payload, kGyro.payload);
  TestSource old_file(kMedia + trailer);
  IOTool old_tool(&old_file);
  ASSERT_EQ(old_tool.ReadHeader(), 0);
  const Records before = ListedRecords(old_tool);
  TestSource roomy(kMedia + trailer);
  IOTool reference(&roomy);
  ASSERT_EQ(reference.ReadHeader(), 0);
  ASSERT_EQ(Write(reference, long_gyro), 0);
  IOTool changed(&roomy);
  ASSERT_EQ(changed.ReadHeader(), 0);
  const Records after = ListedRecords(changed);

  int kills = 0, mixtures = 0;
  KilledSource source(kMedia + trailer, [&](const std::string& state) {
    ++kills;
    TestSource killed(state);
    IOTool later(&killed);
    if (later.ReadHeader() != 0 || later.WriteExtraInfo(nullptr, 0) != 0) return;
    IOTool fresh(&killed);
    if (fresh.ReadHeader() != 0) return;
    const Records found = ListedRecords(fresh);
    if (found != before && found != after) ++mixtures;
  });
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  ASSERT_EQ(Write(tool, long_gyro), 0);
  EXPECT_EQ(source.Content(), roomy.Content());
  EXPECT_GT(kills, 4);
  EXPECT_EQ(mixtures, 0) << "of " << kills << " kill points";
}

// Btrfs, full, zeroes the rest of the block behind a cut's new end and then fails the cut itself.
class ZeroingFailedCutSource : public TestSource {
 public:
  using TestSource::TestSource;

  int Truncate(int64_t size) override {
    const int64_t end = std::min(Size(), (size + kPageSize - 1) / kPageSize * kPageSize);
    if (size >= end) return TestSource::Truncate(size);
    const std::string zeros(end - size, '\0');
    std::ignore = TestSource::Write(zeros.data(), static_cast<int>(zeros.size()), size);
    return TestSource::kDiskFull;
  }
};

// A deletion on a full copy-on-write disk writes over the record it drops and cuts the file in it.
// The cut zeroes the rest of its block and then fails, and putting back what it zeroed finds no
// room either. Where that block reached past the dropped record, into its header, the records
// behind or the footer, they would be listed with other bytes, or the trailer lost; so the deletion
// does not take that road, and fails with the trailer as it was.
TEST(TrailerWrite, ACutThatZeroesItsBlockAndFailsLeavesEveryRecordWhole) {
  class NoRoomAfterAFailedCutSource : public ZeroingFailedCutSource {
   public:
    using ZeroingFailedCutSource::ZeroingFailedCutSource;
    int Truncate(int64_t size) override {
      const int result = ZeroingFailedCutSource::Truncate(size);
      if (result != 0) room = 0;
      return result;
    }
  };
  const TrailerRecord gyro{FrameTypeGyro, FrameFormatBinary, RandomBytes(20000, 6)};
  // The records behind the gyro, moved down over it, end in the last block of its payload, which
  // reaches 14 bytes into that block.
  const size_t tail = 19915;
  const struct {
    const char* layout;
    Records records;
  } cases[] = {
      {"a record behind",
       {kMetadata, gyro, {FrameTypeGps, FrameFormatBinary, RandomBytes(tail, 7)}}},
      {"two records behind",
       {kMetadata, gyro, {FrameTypeGps, FrameFormatBinary, RandomBytes(tail, 7)}, kGyro}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string trailer = ChainedTrailer(c.records);
    const std::string media = RandomBytes(4096 - 20000 % 4096, 9);
    TestSource roomy(media + trailer);
    IOTool reference(&roomy);
    ASSERT_EQ(reference.ReadHeader(), 0);
    const Records before = ListedRecords(reference);
    ASSERT_EQ(reference.DeleteFrames(FrameTypeGyro), 0);
    const Records after = ListedRecords(reference);

    NoRoomAfterAFailedCutSource source(media + trailer);
    source.capacity = source.Size();
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    const int result = tool.DeleteFrames(FrameTypeGyro);
    IOTool fresh(&source);
    ASSERT_EQ(fresh.ReadHeader(), 0);
    Records found = ListedRecords(fresh);
    std::erase_if(found, [](const TrailerRecord& record) { return record.type == 0; });
    const auto dropped = Besides(found, after);
    ASSERT_TRUE(dropped) << testing::PrintToString(found);
    for (const TrailerRecord& record : *dropped) {
      EXPECT_NE(result, 0);
      EXPECT_THAT(before, testing::Contains(record));
    }
    if (result != 0) {
      EXPECT_EQ(source.Content(), media + trailer);
    }
  }
}

// Version 2 writes the metadata and its footer over the gyro block it drops, and cuts the file
// there. A cut that zeroes the rest of its block and fails must not reach the metadata, which the
// file still ends in: the deletion leaves it whole, or fails with the trailer as it was.
TEST(TrailerWrite, AVersion2CutThatZeroesItsBlockAndFailsLeavesTheMetadataWhole) {
  // The metadata lies in the first block of the trailer, at its end, or behind it.
  for (const int gyro_size : {3000, 4050, 5000}) {
    SCOPED_TRACE(testing::Message() << gyro_size << " bytes of gyro samples");
    const std::string trailer = Version2Trailer(kMetadata.payload, RandomBytes(gyro_size, 3));
    const std::string media = RandomBytes(kPageSize, 9);
    ZeroingFailedCutSource source(media + trailer);
    source.capacity = source.Size();
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    const int result = tool.DeleteFrames(FrameTypeGyro);
    IOTool fresh(&source);
    ASSERT_EQ(fresh.ReadHeader(), 0);
    const Records metadata = {{FrameTypeMetadata, FrameFormatJson, kMetadata.payload}};
    EXPECT_EQ(ListedRecords(fresh), result == 0 ? metadata : ListedRecords(tool));
    if (result != 0) {
      EXPECT_EQ(source.Content(), media + trailer);
    }
  }
}

// The last cut of a change fails, and the interim trailer behind it is the trailer: whatever that
// cut did to the bytes behind the new end, it leaves the interim whole.
TEST(TrailerWrite, AFailedLastCutLeavesTheInterimWhole) {
  const TrailerRecord front{FrameTypeGps, FrameFormatBinary, RandomBytes(5000, 10)};
  const TrailerRecord appended{FrameTypeGyro, FrameFormatProtobuf, RandomBytes(3000, 11)};
  const TrailerRecord edited{FrameTypeMetadata, FrameFormatJson, RandomBytes(3000, 12)};
  const std::pair<const char*, Change> changes[] = {
      {"append", [&](IOTool& tool) { return Append(tool, appended); }},
      {"edit the metadata", [&](IOTool& tool) { return Write(tool, edited); }},
      {"delete the gyro record", [](IOTool& tool) { return tool.DeleteFrames(FrameTypeGyro); }},
  };
  for (const std::string& trailer :
       {ChainedTrailer({front, kMetadata, kGyro}), Version2Trailer(front.payload, kGyro.payload)}) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(testing::Message() << name << ", " << trailer.size() << " bytes");
      TestSource roomy(kMedia + trailer);
      IOTool reference(&roomy);
      ASSERT_EQ(reference.ReadHeader(), 0);
      ASSERT_EQ(change(reference), 0);
      IOTool changed(&roomy);
      ASSERT_EQ(changed.ReadHeader(), 0);
      const Records after = ListedRecords(changed);

      ZeroingFailedCutSource source(kMedia + trailer);
      IOTool tool(&source);
      ASSERT_EQ(tool.ReadHeader(), 0);
      ASSERT_EQ(change(tool), 0);
      IOTool fresh(&source);
      ASSERT_EQ(fresh.ReadHeader(), 0);
      EXPECT_THAT(ListedRecords(fresh), UnorderedElementsAreArray(after));
      EXPECT_THAT(ListedRecords(tool), UnorderedElementsAreArray(after));
    }
  }
}

// An interim trailer left by a failed second stage indexes copies of the records behind the
// change. A reader tells records of one type apart by their offsets, also where one is empty: here
// the empty one is the first that a reader of the chain lists.
TEST(TrailerWrite, AnInterimTrailerKeepsEveryRecordReadable) {
  const TrailerRecord front{FrameTypeGps, FrameFormatBinary, RandomBytes(2000, 8)};
  const TrailerRecord empty_gyro{FrameTypeGyro, FrameFormatBinary, ""};
  TestSource source(kMedia + ChainedTrailer({front, kMetadata, kGyro, empty_gyro}));
  source.failing_flush = 2;
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  const support::LogCapture log;
  ASSERT_EQ(tool.DeleteFrames(FrameTypeMetadata), 0);
  ASSERT_TRUE(log.Contains("the changed trailer stays behind the bytes it could not replace"));
  IOTool fresh(&source);
  ASSERT_EQ(fresh.ReadHeader(), 0);
  EXPECT_THAT(ListedRecords(fresh), UnorderedElementsAreArray({front, kGyro, empty_gyro}));
  EXPECT_THAT(ListedRecords(tool), UnorderedElementsAreArray({front, kGyro, empty_gyro}));
}

TEST(TrailerWrite, FailedCreationIsReported) {
  for (const int version : {Version2, Version3}) {
    TestSource source(kMedia);
    source.capacity = source.Size() + 10;
    IOTool tool(&source);
    EXPECT_EQ(tool.CreateExtraInfo(version), TestSource::kDiskFull);
    EXPECT_EQ(tool.Version(), 0);
    EXPECT_EQ(source.Content(), kMedia);
  }
  // Nor does a whole trailer given to a file without one leave part of itself behind.
  const std::string trailer = ChainedTrailer({kMetadata, kGyro});
  TestSource source(kMedia);
  source.capacity = source.Size() + 10;
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), kNoTrailer);
  EXPECT_EQ(tool.WriteExtraInfo(trailer.data(), trailer.size()), TestSource::kDiskFull);
  EXPECT_EQ(tool.Version(), 0);
  EXPECT_EQ(source.Content(), kMedia);
}

// A gyro write leaves the metadata that it repeats, footer and all, in front of the gyro block.
TEST(TrailerWrite, DeletingEveryVersion2RecordLeavesNoOlderMetadata) {
  const FrameType orders[][2] = {{FrameTypeGyro, FrameTypeMetadata},
                                 {FrameTypeMetadata, FrameTypeGyro}};
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::Message() << "type " << int{order[0]} << " first");
    TestSource source(kMedia + Version2Trailer(kMetadata.payload));
    IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    ASSERT_EQ(Write(tool, kGyro), 0);
    for (const FrameType type : order) ASSERT_EQ(tool.DeleteFrames(type), 0);
    EXPECT_EQ(source.Size(), std::ssize(kMedia));
    IOTool fresh(&source);
    EXPECT_EQ(fresh.ReadHeader(), kNoTrailer);

    ASSERT_EQ(Write(tool, kMetadata), 0);
    ExpectFileHolds(source, {kMetadata});
  }
}

// Nor does a later tool find one, which reads only what the last footer describes.
TEST(TrailerWrite, Version2WritesLeaveNoOlderMetadataForALaterTool) {
  const std::pair<const char*, std::function<int(IOTool&)>> writes[] = {
      {"write gyro", [](IOTool& tool) { return Write(tool, kGyro); }},
      {"append gyro", [](IOTool& tool) { return Append(tool, kGyro); }},
      {"append metadata", [](IOTool& tool) { return Append(tool, kMetadata); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    TestSource source(kMedia + Version2Trailer("older metadata"));
    IOTool writer(&source);
    ASSERT_EQ(writer.ReadHeader(), 0);
    ASSERT_EQ(write(writer), 0);

    IOTool later(&source);
    ASSERT_EQ(later.ReadHeader(), 0);
    ASSERT_EQ(later.DeleteFrames(FrameTypeGyro), 0);
    ASSERT_EQ(later.DeleteFrames(FrameTypeMetadata), 0);
    EXPECT_EQ(source.Size(), std::ssize(kMedia));
    IOTool fresh(&source);
    EXPECT_EQ(fresh.ReadHeader(), kNoTrailer);
  }
}

// The writers used without the tool, on a trailer that a reader parsed.
TEST(TrailerWrite, WriterTruncatedTrailerTakesARecordAfterTheMedia) {
  const std::pair<std::string, int> trailers[] = {
      {Version2Trailer(kMetadata.payload, kGyro.payload), Version2},
      {IndexedTrailer({kMetadata, kGyro, kGps}), Version3},
  };
  for (const auto& [trailer, version] : trailers) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    TestSource source(kMedia + trailer);
    ParseInfo info;
    std::unique_ptr<IReader> reader;
    std::unique_ptr<IWriter> writer;
    if (version == Version2) {
      reader = std::make_unique<V2Reader>(&source, &info);
      writer = std::make_unique<V2Writer>(&source, &info);
    } else {
      reader = std::make_unique<V3Reader>(&source, &info);
      writer = std::make_unique<V3Writer>(&source, &info);
    }
    ASSERT_EQ(reader->ReadHeader(), 0);
    ASSERT_EQ(writer->TruncateExtraInfo(), 0);
    EXPECT_EQ(source.Content(), kMedia);
    EXPECT_THAT(info.frames, ::testing::IsEmpty());

    FrameInfo metadata = InfoOf(kMetadata);
    ASSERT_EQ(writer->WriteFrame(metadata, kMetadata.payload.data(), kMetadata.payload.size()), 0);
    const auto written = ReadTrailer(source.Content());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->start, kMedia.size());
    EXPECT_EQ(written->Payload(FrameTypeMetadata), kMetadata.payload);
  }
}

TEST(TrailerWrite, DeletingAnEntryKeepsTheRecordThatItOverlaps) {
  std::string trailer = IndexedTrailer({kMetadata, {FrameTypeGps, 0, ""}, kGyro});
  const size_t offset_in_gps_entry = trailer.size() - 72 - 6 - 10 - 4;
  trailer.replace(offset_in_gps_entry, 4, support::LittleEndian(0, 4));
  TestSource source(kMedia + trailer);
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  ASSERT_EQ(tool.DeleteFrame(FrameTypeGps), 0);
  ExpectFileHolds(source, {kMetadata, kGyro});
}

// A damaged index can list a record over the index itself, where the mark of a dropped record's
// entry would change its bytes: the deletion on a full disk then fails and changes nothing.
TEST(TrailerWrite, ADeletionOnAFullDiskMarksNoByteOfAnotherRecord) {
  const TrailerRecord large_gyro{FrameTypeGyro, FrameFormatBinary, RandomBytes(3 * 4096, 6)};
  std::string trailer = IndexedTrailer({kMetadata, large_gyro, kGps}, 3);
  // The index of three entries lies in front of its header and the footer; the gps entry is its
  // last, and its size then reaches to the end of the index.
  constexpr size_t kIndexSize = 30, kSizeInEntry = 2, kEntry = 10;
  const size_t index = trailer.size() - 72 - 6 - kIndexSize;
  const size_t gps_offset = index - 6 - kGps.payload.size();
  trailer.replace(index + 2 * kEntry + kSizeInEntry, 4,
                  support::LittleEndian(index + kIndexSize - gps_offset, 4));
  TestSource damaged(kMedia + trailer);
  IOTool reader(&damaged);
  ASSERT_EQ(reader.ReadHeader(), 0);
  const Records before = ListedRecords(reader);
  ASSERT_THAT(before, testing::Contains(testing::Field(&TrailerRecord::type, FrameTypeGps)));

  KilledSource source(kMedia + trailer, ListsOnlyRecordsOf(before));
  source.capacity = source.Size();
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  EXPECT_EQ(tool.DeleteFrames(FrameTypeGyro), TestSource::kDiskFull);
  EXPECT_EQ(source.Content(), kMedia + trailer);
}

// Damage to the headers, the index or the footer can make records overlap, or overlap the index.
// A deletion on a full disk, killed at any point, still leaves no record listed with other bytes,
// or fails and changes nothing.
TEST(TrailerWrite, ADamagedTrailerOnAFullDiskListsNoRecordWithOtherBytesAtEveryKill) {
  const TrailerRecord large_gyro{FrameTypeGyro, FrameFormatBinary, RandomBytes(3 * 4096, 6)};
  constexpr size_t kDamagedTail = 300;
  int held = 0;
  for (const std::string& trailer : {ChainedTrailer({kMetadata, large_gyro, kGps}),
                                     ChainedTrailer({kMetadata, kGps, large_gyro}),
                                     IndexedTrailer({kMetadata, large_gyro, kGps}, 3),
                                     IndexedTrailer({kMetadata, kGps, large_gyro})}) {
    for (size_t at = trailer.size() - kDamagedTail; at < trailer.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string damaged = trailer;
        damaged[at] ^= static_cast<char>(1 << bit);
        TestSource original(kMedia + damaged);
        IOTool reader(&original);
        if (reader.ReadHeader() != 0) continue;
        SCOPED_TRACE(testing::Message()
                     << "byte " << at << " of " << trailer.size() << ", bit " << bit);
        const Records before = ListedRecords(reader);
        KilledSource source(kMedia + damaged, ListsOnlyRecordsOf(before));
        source.capacity = source.Size();
        IOTool tool(&source);
        ASSERT_EQ(tool.ReadHeader(), 0);
        if (tool.DeleteFrames(FrameTypeGyro) == 0) {
          ++held;
        } else {
          ASSERT_EQ(source.Content(), kMedia + damaged);
        }
      }
    }
  }
  EXPECT_GT(held, 1000);
}

TEST(TrailerWrite, RecordsWithGapsStayIndexedWhenTheIndexIsDeleted) {
  TestSource source(kMedia + IndexedTrailer({kMetadata, kGyro}, 5));
  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  ASSERT_EQ(tool.DeleteFrames(FrameTypeIndex), 0);
  ASSERT_EQ(Append(tool, kGps), 0);
  ExpectFileHolds(source, {kMetadata, kGyro, kGps});
}

TEST(TrailerWrite, DamagedTrailerIsReadAndChangedOnlyInsideItsRange) {
  for (const std::string& trailer :
       {ChainedTrailer({kMetadata, kGyro, kGps}), IndexedTrailer({kMetadata, kGyro, kGps}, 3),
        Version2Trailer(kMetadata.payload, kGyro.payload)}) {
    for (const std::string& damaged : Damaged(trailer)) {
      TestSource source(kMedia + damaged);
      IOTool tool(&source);
      if (tool.ReadHeader() != 0) continue;
      ListedRecords(tool);
      const int64_t start = tool.StartOffset();
      ASSERT_EQ(tool.DeleteFrames(FrameTypeGyro), 0);
      ASSERT_EQ(Write(tool, kMetadata), 0);
      ASSERT_GE(source.lowest_change, start);
      ASSERT_EQ(tool.ReadHeader(), 0);
      ASSERT_THAT(ListedRecords(tool), testing::Contains(kMetadata));
    }
  }
}

}  // namespace
}  // namespace extra_info
