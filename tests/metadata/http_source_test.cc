/*
 * Runs HttpSource against a test server that records its requests and can be told to misbehave,
 * and checks results, bytes and the number of requests. A failed call returns the HTTP status,
 * libcurl's code or -1, depending on who notices the failure. Faults are set on the server before
 * the read they are meant for. The two tests about slow replies wait in real time, for half a
 * minute or more.
 */
#include "metadata/source/http_source.h"

#include <gmock/gmock.h>

#include <chrono>
#include <climits>
#include <future>

#include "helpers.h"
#include "support/files.h"
#include "support/http_server.h"

namespace extra_info {
namespace {

using support::TrailerRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each request as its method and range.
std::vector<std::string> Requests(const support::HttpServer& server) {
  std::vector<std::string> lines;
  for (const auto& request : server.requests()) {
    // A request without a range leaves a trailing space, as in "HEAD ".
    lines.push_back(request.method + " " + request.Header("range"));
  }
  return lines;
}

TEST(HttpSource, OpensATrailerWithOneSizeRequestAndOneRead) {
  const TrailerRecord gyro{FrameTypeGyro, FrameFormatBinary, support::RandomBytes(200'000)};
  const TrailerRecord metadata{FrameTypeMetadata, FrameFormatProtobuf, "metadata"};
  const std::string trailer = support::ChainedTrailer({gyro, metadata});
  support::HttpServer server;
  // The filler brings the file to exactly 300,000 bytes whatever the trailer's length, which fixes
  // the range expected below.
  HttpSource source(server.Serve("/clip", std::string(300'000 - trailer.size(), 'm') + trailer),
                    INT_MIN);

  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  // The last 2000 bytes are enough to open a trailer of more than 200,000. This is checked before
  // the records are read, as those reads may send requests of their own.
  EXPECT_THAT(Requests(server), ElementsAre("HEAD ", "GET bytes=298000-299999"));
  EXPECT_EQ(tool.TotalSize(), std::ssize(trailer));
  // The record given last to ChainedTrailer is listed first.
  EXPECT_THAT(ListedRecords(tool), ElementsAre(metadata, gyro));
  std::vector<uint8_t> whole;
  ASSERT_EQ(tool.ReadExtraInfo(whole), 0);
  EXPECT_EQ(std::string(whole.begin(), whole.end()), trailer);
}

TEST(HttpSource, ReadFailsUnlessExactlyTheRangeArrives) {
  constexpr int kPartialFile = 18;  // libcurl's code for a body that ends early.
  const struct {
    const char* reply;
    support::HttpFaults faults;
    int64_t pos;
    int result;
  } cases[] = {
      {"as asked", {}, 10, 0},
      {"not found", {.status = 404}, 10, 404},
      {"whole file", {.ignore_range = true}, 10, -1},
      {"whole file for its head", {.ignore_range = true}, 0, -1},
      {"another range", {.range_shift = 1}, 10, -1},
      {"shorter range", {.range_limit = 3}, 10, -1},
      {"end of the file inside the range", {}, 97, -1},
      {"cut off", {.cut_after = 3}, 10, kPartialFile},
      {"cut off without a length", {.omit_length = true, .cut_after = 3}, 10, -1},
  };
  support::HttpServer server;
  // Bytes 0 to 99 exist, so four bytes from 97 would need byte 100.
  HttpSource source(server.Serve("/clip", support::RandomBytes(100)), INT_MIN);
  for (const auto& c : cases) {
    server.SetFaults(c.faults);
    std::vector<char> bytes(4);
    // The whole file is refused even at position 0, where its first four bytes would be right,
    // because 100 bytes came for 4. A body cut short against its announced length is libcurl's
    // error; without a length libcurl sees a normal end, and only the count, 3 of 4, tells.
    EXPECT_EQ(source.Read(bytes.data(), 4, c.pos), c.result) << c.reply;
  }

  // As long as the range, but from the start of the file.
  server.SetFaults({.ignore_range = true});
  std::vector<char> bytes(100);
  EXPECT_EQ(source.Read(bytes.data(), 100, 1), -1);
  // Here the whole file is the range, so a server that ignores ranges still gives the right
  // answer.
  EXPECT_EQ(source.Read(bytes.data(), 100, 0), 0);
}

TEST(HttpSource, ReadEndsAfterThirtySecondsWithoutAByte) {
  constexpr int kTimedOut = 28;  // libcurl's CURLE_OPERATION_TIMEDOUT.
  const struct {
    const char* server;
    support::HttpFaults faults;
  } cases[] = {
      {"silent after two bytes", {.stall_after = 2}},
      {"never answering", {.silent = true}},
  };
  std::vector<std::unique_ptr<support::HttpServer>> servers;
  // Declared after the servers and so destroyed first: a future from std::async waits for its
  // thread, which keeps the servers alive until the reads end. Running side by side, the cases
  // take about thirty seconds together instead of a minute.
  std::vector<std::future<std::pair<int, std::chrono::steady_clock::duration>>> reads;
  for (const auto& c : cases) {
    servers.push_back(std::make_unique<support::HttpServer>());
    servers.back()->SetFaults(c.faults);
    const std::string url = servers.back()->Serve("/clip", support::RandomBytes(100));
    reads.push_back(std::async(std::launch::async, [url] {
      const auto start = std::chrono::steady_clock::now();
      std::vector<char> bytes(8);
      const int result = HttpSource(url, INT_MIN).Read(bytes.data(), 8, 10);
      return std::pair(result, std::chrono::steady_clock::now() - start);
    }));
  }
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(cases[i].server);
    const auto [result, took] = reads[i].get();
    EXPECT_EQ(result, kTimedOut);
    // The lower bound catches a read that gives up early, the upper one leaves a busy machine 15
    // seconds.
    EXPECT_GE(took, std::chrono::seconds(30));
    EXPECT_LT(took, std::chrono::seconds(45));
  }
}

TEST(HttpSource, ReadWaitsForASlowServer) {
  // Twelve bytes, one every three seconds: longer than the silence allowed, in all.
  support::HttpServer server;
  const std::string file = support::RandomBytes(100);
  HttpSource source(server.Serve("/clip", file), INT_MIN);
  // Eleven gaps alone make 33 seconds, so a limit on the whole transfer instead of on the silence
  // would fail here.
  server.SetFaults({.byte_gap = std::chrono::seconds(3)});
  std::vector<char> bytes(12);
  ASSERT_EQ(source.Read(bytes.data(), 12, 40), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file.substr(40, 12));
}

TEST(HttpSource, UnknownSizeIsAFailure) {
  support::HttpServer server;
  // A value no reply gives, to show that a failed call leaves the caller's size alone.
  int64_t size = 7;
  EXPECT_EQ(HttpSource(server.Url("/missing"), INT_MIN).GetSize(&size), 404);
  server.SetFaults({.omit_length = true});
  EXPECT_EQ(HttpSource(server.Serve("/clip", "bytes"), INT_MIN).GetSize(&size), -1);
  EXPECT_EQ(size, 7);
}

TEST(HttpSource, RefusesChangesAndImpossibleRangesWithoutARequest) {
  support::HttpServer server;
  HttpSource source(server.Serve("/clip", "bytes"), INT_MIN);
  char byte = 0;
  EXPECT_EQ(source.Write(&byte, 1, 0), -1);
  EXPECT_EQ(source.Truncate(0), -1);
  EXPECT_EQ(source.Read(&byte, -1, 0), -1);
  EXPECT_EQ(source.Read(&byte, 1, -1), -1);
  // One byte from INT64_MAX would end at a position that 64 signed bits cannot hold.
  EXPECT_EQ(source.Read(&byte, 1, INT64_MAX), -1);
  EXPECT_THAT(server.requests(), IsEmpty());
}

}  // namespace
}  // namespace extra_info
