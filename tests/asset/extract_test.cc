/*
 * Runs the extraction that splits a video's trailer into a data file and a JSON description, and
 * checks both outputs. The tests write a video, often only a few bytes followed by a trailer,
 * extract it and compare the results with bytes laid out by hand, with the trailer's own records
 * or with what ffprobe reports. The failure tests also check what is left on disk: no description
 * after a failed run, and an unchanged video.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "asset/extract/extract_trailer.h"
#include "asset/extract/trailer_file.h"
#include "asset/extract/video_info_json.h"
#include "asset/video/video_asset.h"
#include "base/unique_fd.h"
#include "fixtures.h"
#include "metadata/source/file_source.h"
#include "support/log_capture.h"
#include "support/recording.h"

namespace qelrender {
namespace {

using AssetUtil::ExtractExtraDataToDisk;
using nlohmann::json;
using support::ChainedTrailer;
using support::RandomBytes;
using support::ReadFile;
using support::WriteFile;

// Each test has its own directory, so the existence of description_ shows whether this test's
// extraction wrote it.
class Extract : public testing::Test {
 protected:
  json Run(const std::string& video) {
    EXPECT_TRUE(ExtractExtraDataToDisk(video, data_, description_));
    return json::parse(ReadFile(description_));
  }

  const support::TempDir dir_;
  const std::string video_ = dir_ / "a.mp4";
  const std::string data_ = dir_ / "data";
  const std::string description_ = dir_ / "description";
};

TEST_F(Extract, LaysOutRecordsIndexAndFooter) {
  // Two characters and 98 spaces make 100 bytes, a size that is easy to follow through the offsets
  // below.
  const std::string metadata = "{}" + std::string(98, ' ');
  const std::string editor = RandomBytes(20);
  WriteFile(video_, ChainedTrailer({Binary(18, editor), Binary(2, ""), Json(metadata)}));
  const json description = Run(video_);

  // Each payload is followed by six bytes: type, format and a 4-byte size. The index has ten bytes
  // per record, which add the offset: the second record starts at 100 + 6 = 106. The total is 106
  // + 26 for the records, 20 + 6 for the index and 32 + 4 + 4 + 32 for the footer, which makes
  // 230. Metadata comes first although it was given last, and the empty record of type 2 is left
  // out.
  EXPECT_EQ(ReadFile(data_), metadata + Pack('\1', '\2', 100) + editor + Pack('\22', '\0', 20) +
                                 Pack('\1', '\2', 100, 0) + Pack('\22', '\0', 20, 106) +
                                 Pack('\0', '\0', 20) + std::string(32, '\0') + Pack(230, 3) +
                                 "8db42d694ccc418790edff439fe026bf");
  EXPECT_EQ(description["extraDataInfo"], json::parse(R"({
      "version": 3, "totalSize": 230, "offset": "", "frameInfo": [
        {"offset": 0, "size": 100, "type": 1, "format": 2, "name": "metadata"},
        {"offset": 106, "size": 20, "type": 18, "format": 0, "name": "unknown_type"}]})"));
  EXPECT_EQ(description["videoInfo"]["colorSpace"], 2);
  EXPECT_THAT(ReadFile(description_),
              testing::StartsWith("{\n  \"extraDataInfo\": {\n    \"frame"));

  WriteFile(video_, ChainedTrailer({Metadata({})}));
  EXPECT_TRUE(Run(video_)["extraDataInfo"].at("frameInfo").is_null());
  // Without records there remain the six bytes after an empty index and the 72-byte footer.
  EXPECT_EQ(ReadFile(data_).size(), 78);
}

TEST_F(Extract, EveryPayloadCanBeReadBack) {
  // The same records can reach the extractor in three trailer layouts, and each must come out as
  // records that the reader finds again. The first has two records of one type, neither of which
  // may replace the other.
  const std::string trailers[] = {
      ChainedTrailer({Binary(2, RandomBytes(5000, 2)), Binary(2, RandomBytes(30, 3)),
                      Metadata(Camera("Corra"))}),
      support::IndexedTrailer(
          {Metadata(Camera("Corra")), Binary(3, Items(std::vector<int64_t>(10, 1), 56))}, 7),
      support::Version2Trailer(
          "{}", WireMessage().Message(1, WireMessage().Bytes(7, Items({1}, 56))).str())};
  for (const std::string& trailer : trailers) {
    Run(WriteFile(video_, "media" + trailer));
    const auto records = support::ReadTrailer(trailer).value().records;

    const std::string data = ReadFile(data_);
    extra_info::FileSource source(data_);
    extra_info::IOTool tool(&source);
    ASSERT_EQ(tool.ReadHeader(), 0);
    // The data file is a trailer from its first byte, so the frame offsets can be used directly as
    // positions in data.
    EXPECT_EQ(tool.StartOffset(), 0);
    std::vector<TrailerRecord> extracted;
    for (const auto& frame : tool.GetFrameInfoList()) {
      // The index is the writer's own addition and has no counterpart among the records it is
      // compared with.
      if (frame.type == TrailerRecord::kIndex) continue;
      extracted.push_back({frame.type, frame.format, data.substr(frame.offset, frame.size)});
    }
    // The extraction may put the records in another order, so only their content is compared.
    EXPECT_THAT(extracted, testing::UnorderedElementsAreArray(records));
  }
}

TEST_F(Extract, StreamFactsAreThoseOfFfprobe) {
  support::MakeRecording(video_, {.frame_rate = "25", .audio = "-c:a aac"});
  // The trailer goes after the finished recording, and the stream facts must still be read
  // correctly with those extra bytes at the end.
  support::AppendFile(
      video_, ChainedTrailer({Metadata(Camera("Corra").Bytes(kOffsetField, OffsetOfLens(70)))}));
  const json description = Run(video_);
  EXPECT_EQ(description["extraDataInfo"]["offset"], OffsetOfLens(70));

  const json& info = description["videoInfo"];
  // Pins the number of keys, so that adding or losing one fails here even if no other check names
  // it.
  EXPECT_EQ(info.size(), 29);
  const auto probe = [&](const char* stream, const std::string& entry) {
    return support::Probe(video_, "stream=" + entry, stream).at(0);
  };
  EXPECT_EQ(info["videoCodecName"], probe("v", "codec_name"));
  EXPECT_EQ(info["audioCodecName"], probe("a", "codec_name"));
  const std::tuple<const char*, const char*, const char*> numbers[] = {
      {"width", "v", "width"},
      {"height", "v", "height"},
      {"videoFrameRate", "v", "avg_frame_rate"},
      {"videoRealBaseFramerate", "v", "r_frame_rate"},
      {"videoDurationS", "v", "duration"},
      {"videoBitrate", "v", "bit_rate"},
      {"audioDurationS", "a", "duration"},
      {"audioBitrate", "a", "bit_rate"},
      {"audioChannelCount", "a", "channels"},
      {"audioSampleRate", "a", "sample_rate"}};
  for (const auto& [key, stream, entry] : numbers) {
    // ffprobe prints frame rates as fractions such as 25/1. std::stod stops at the slash, which
    // gives the right value only because the denominator is 1 at this frame rate.
    EXPECT_NEAR(info.at(key).get<double>(), std::stod(probe(stream, entry)), 1e-3) << key;
  }
  EXPECT_TRUE(info["bitrate"].is_number_float());
  EXPECT_EQ(info["hasAudio"], true);
}

TEST_F(Extract, ReportsWhatItCouldNotDo) {
  const std::string content = "media" + ChainedTrailer({Json("{}")});
  WriteFile(video_, content);
  // /dev/full can be opened but refuses each write for lack of space, which separates a failed
  // write from a failed open. The last three cases name one path for two roles.
  const struct {
    std::string video, data, description, message;
  } cases[] = {
      {dir_ / "missing", data_, description_, "parse extra info failed, "},
      {support::MakeRecording(dir_ / "plain.mp4"), data_, description_, "has no extra info data"},
      {video_, dir_.path(), description_, "failed open file "},
      {video_, "/dev/full", description_, "buffer size: 2 written: 0"},
      {video_, data_, "/dev/full", "failed to write offset info to path: /dev/full"},
      {video_, video_, description_, "over the video itself"},
      {video_, data_, video_, "over the video itself"},
      {video_, dir_ / "both", dir_ / "both", "over the data file"}};
  for (const auto& c : cases) {
    const support::LogCapture log;
    EXPECT_FALSE(ExtractExtraDataToDisk(c.video, c.data, c.description));
    EXPECT_THAT(log.text(), testing::HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(description_));
  }
  // Two of the cases named the video as an output; its bytes must have survived them.
  EXPECT_EQ(ReadFile(video_), content);
  Run(video_);
  // In the last case the data had been written before the description was refused, and it stays
  // whole.
  EXPECT_EQ(ReadFile(dir_ / "both"), ReadFile(data_));
}

// The program takes no SIGPIPE, which would end it.
TEST_F(Extract, AFifoWhoseReaderLeftFailsTheExtraction) {
  // One MiB is far more than a pipe holds by default, so the writer cannot finish before the
  // reader closes its end.
  WriteFile(video_, "media" + ChainedTrailer({Json("{}"), Binary(TrailerRecord::kThumbnail,
                                                                 RandomBytes(1 << 20))}));
  const std::string fifo = support::MakeFifo(dir_ / "fifo");
  // Takes a byte and goes, while the writer has most of its bytes to write.
  std::thread reader([&] {
    // Opening a fifo for reading blocks until a writer opens it, so this has to run on its own
    // thread.
    const chisel::UniqueFd end(open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
    char byte;
    std::ignore = read(end.get(), &byte, 1);
  });
  const support::LogCapture log;
  EXPECT_FALSE(ExtractExtraDataToDisk(video_, fifo, description_));
  // This returns only if the extraction got as far as opening the fifo.
  reader.join();
  EXPECT_TRUE(log.Contains("failed to write buffer to file"));
  EXPECT_FALSE(std::filesystem::exists(description_));
}

TEST_F(Extract, UnreadableRecordIsNotWrittenAsZeros) {
  extra_info::FileSource source(WriteFile(video_, ChainedTrailer({Json("{}")})));
  extra_info::IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  // The header was read while the file existed, so the failure has to come from fetching the
  // payload.
  std::filesystem::remove(video_);
  EXPECT_FALSE(WriteTrailerFile(tool, data_));
}

TEST_F(Extract, DescriptionGoesOnlyIntoObjects) {
  support::MakeRecording(video_);
  VideoAsset video(video_, kNoNetworkId);
  ASSERT_TRUE(video.Parse(kParseAll));
  json video_info = {{"kept", 1}};
  // A null value is accepted as well and becomes an object, while existing keys such as "kept" are
  // preserved.
  json extra_data_info;
  ASSERT_TRUE(ParseInfoToJson(video, video_info, extra_data_info));
  EXPECT_EQ(video_info["kept"], 1);
  EXPECT_EQ(video_info["hasVideo"], true);
  EXPECT_EQ(extra_data_info["offset"], "");

  for (const json& wrong : {json::array({1}), json("text"), json(2)}) {
    // The flag doubles as the index of the wrong argument, so both positions are tried.
    for (const bool second : {false, true}) {
      json objects[] = {json::object(), json::object()};
      objects[second] = wrong;
      EXPECT_FALSE(ParseInfoToJson(video, objects[0], objects[1])) << wrong;
      EXPECT_EQ(objects[second], wrong);
      // The valid argument stays empty too: both are checked before either is filled.
      EXPECT_EQ(objects[!second], json::object());
    }
  }
}

}  // namespace
}  // namespace qelrender
