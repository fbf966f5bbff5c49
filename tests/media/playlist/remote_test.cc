// Readers against servers that stall. FFmpeg gives up on its own after some seconds with a time-out
// error, so AVERROR_EXIT shows that it was the interrupt that ended a call.

#include <chrono>
#include <future>

#include "helpers.h"
#include "media/playlist/cube/cpl_deserializer.h"
#include "media/playlist/edit/zar_json.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/recording.h"
#include "support/wait.h"

namespace tvq {
namespace {

using support::HttpServer;

// 30 frames of 512 ticks, the video length of one test segment.
constexpr int64_t kVideoSecond = 15360;
// Well within FFmpeg's own time-out of 8 s.
constexpr std::chrono::seconds kInterruptBound{2};

bool AwaitRequest(const HttpServer& server) {
  return support::WaitFor([&] { return !server.requests().empty(); });
}

// Runs `call`, and interrupts `target` once `server` has been asked for something.
template <typename Target, typename Call>
ErrorPtr InterruptAtRequest(Target& target, const HttpServer& server, Call call) {
  // The call blocks, so it runs on a thread of its own while this one interrupts it.
  auto result = std::async(std::launch::async, call);
  // Without this wait the interrupt could come before the call has reached the network, and would
  // test something else.
  EXPECT_TRUE(AwaitRequest(server));
  target.Interrupt();
  EXPECT_EQ(result.wait_for(kInterruptBound), std::future_status::ready);
  // Waits for the call even if the bound was missed, so the thread does not outlive the objects it
  // uses.
  return result.get();
}

class RemoteTest : public testing::Test {
 protected:
  RemoteTest() {
    // May go at the end of the constructor, since the recording is kept in memory and served from
    // there.
    const support::TempDir dir;
    // The noise makes it far larger than what opening it reads.
    file_ = support::ReadFile(support::MakeRecording(
        dir / "a.mp4",
        {.audio = "-c:a aac", .extra = "-vf noise=alls=40:allf=t -qp 10 -movflags faststart"}));
    silent_.SetFaults({.silent = true});
  }

  EmSegment Segment(HttpServer& server, const std::string& path) {
    return {server.Serve(path, file_), 1000, true};
  }

  // Loads the segments as an inline playlist, with preloading switched on before Load.
  static std::unique_ptr<MediaAsset> Preloading(const std::vector<EmSegment>& segments) {
    auto asset =
        std::make_unique<MediaAsset>(ZarJsonSerializer::SerializeToMemory(segments, false), 0);
    asset->SetEnablePreload(true);
    EXPECT_EQ(asset->Load(), nullptr);
    return asset;
  }

  static void ReadFrames(MediaAsset& asset, int count) {
    // A failed assertion leaves only this function; the calling test goes on.
    for (int i = 0; i < count; ++i) ASSERT_NE(NextOfStream(asset, 0), nullptr);
  }

  std::string file_;
  HttpServer server_;
  HttpServer silent_;
};

TEST_F(RemoteTest, InterruptEndsAnOpen) {
  const EmSegment segment = Segment(silent_, "/a.mp4");
  for (const std::string& location :
       {segment.url, ZarJsonSerializer::SerializeToMemory({segment}, false)}) {
    // Otherwise the request of the first round would count in the second, and the interrupt could
    // come too early.
    silent_.ClearRequests();
    MediaAsset asset(location, 0);
    EXPECT_THAT(InterruptAtRequest(asset, silent_, [&] { return asset.Load(); }),
                IsError(AVERROR_EXIT, "(open demuxer)"));
  }
}

TEST_F(RemoteTest, InterruptEndsARead) {
  const auto asset = Preloading({Segment(server_, "/a.mp4")});
  asset->Dispose();
  server_.SetFaults({.silent = true});
  // Forgets the requests made by Load, so the wait is for one that the read itself causes.
  server_.ClearRequests();
  const auto read = [&] {
    ErrorPtr end;
    ReadUntilError(*asset, end);
    return end;
  };
  EXPECT_THAT(InterruptAtRequest(*asset, server_, read), IsError(AVERROR_EXIT, "(NextPacket)"));
}

TEST_F(RemoteTest, InterruptEndsTheWaitForAPreload) {
  const auto asset = Preloading({Segment(server_, "/a.mp4"), Segment(silent_, "/b.mp4")});
  // These are the whole video of the first segment, which is far enough to start the preload that
  // then hangs.
  ReadFrames(*asset, 30);
  ASSERT_TRUE(AwaitRequest(silent_));
  const support::LogCapture log;
  auto seek = std::async(std::launch::async, [&] { return asset->Seek(0, kVideoSecond, 0); });
  // The log line shows that the seek into the second segment has begun, so the interrupt meets it
  // under way.
  EXPECT_TRUE(support::WaitFor([&] { return log.Contains("seek to segment pts: 1_0"); }));
  asset->Interrupt();
  EXPECT_EQ(seek.wait_for(kInterruptBound), std::future_status::ready);
  // Which error comes back depends on whether the interrupt reaches the open itself or the load
  // around it.
  EXPECT_THAT(seek.get(), testing::AnyOf(IsError(AVERROR_EXIT, "(async open demuxer)"),
                                         IsError(-57030003, "load interrupted")));
}

TEST_F(RemoteTest, InterruptEndsTheReadOfACubePlaylist) {
  CplDeserializer reader(silent_.Serve("/a.ctpl", "{}"), kNoNetworkId);
  EXPECT_THAT(InterruptAtRequest(reader, silent_, [&] { return reader.Deserialize(nullptr); }),
              IsError(-57012401, "Immediate exit requested"));
  // Interrupting again after the call has ended is allowed and still reports success.
  EXPECT_TRUE(reader.Interrupt());
}

TEST_F(RemoteTest, PreloadsShortlyBeforeASegmentEnds) {
  HttpServer second;
  const auto asset = Preloading({Segment(server_, "/a.mp4"), Segment(second, "/b.mp4")});
  ReadFrames(*asset, 20);
  // After 20 frames, about 667 ms, the next server has not been asked for anything yet.
  EXPECT_THAT(second.requests(), testing::IsEmpty());
  ReadFrames(*asset, 10);
  EXPECT_TRUE(AwaitRequest(second));
  // The first segment's 30 video frames are used up, so these belong to the second.
  EXPECT_EQ(OfStream(ReadToEnd(*asset), 0).size(), 30);

  // The first segment was disconnected, and has to connect again.
  ASSERT_EQ(asset->Seek(0, 0, AVSEEK_FLAG_BACKWARD), nullptr);
  EXPECT_EQ(OfStream(ReadToEnd(*asset), 0).size(), 60);
}

TEST_F(RemoteTest, ABadNextSegmentFailsOnlyWhenItIsReached) {
  for (const bool valid : {true, false}) {
    const auto asset =
        Preloading({Segment(server_, "/a.mp4"), {server_.Url("/missing.mp4"), 1000, valid}});
    ErrorPtr end;
    // The fault must not cost the first segment any frame. It surfaces afterwards, as the server's
    // 404 for a valid segment and as a separate error for one marked invalid.
    EXPECT_EQ(OfStream(ReadUntilError(*asset, end), 0).size(), 30);
    EXPECT_THAT(end, valid ? IsError(AVERROR_HTTP_NOT_FOUND, "(async open demuxer)")
                           : IsError(-57012002, "invalid segment"));
  }
}

TEST_F(RemoteTest, SeekingAwayCancelsAPreloadThatIsStillOpening) {
  const auto asset = Preloading(
      {Segment(server_, "/a.mp4"), Segment(silent_, "/b.mp4"), Segment(server_, "/c.mp4")});
  ReadFrames(*asset, 30);
  ASSERT_TRUE(AwaitRequest(silent_));
  const support::LogCapture log;
  // Goes to the third segment, past the one whose open hangs. The seek can succeed only if it does
  // not wait for that server.
  ASSERT_EQ(asset->Seek(0, 2 * kVideoSecond, 0), nullptr);
  EXPECT_TRUE(log.Contains("interrupt preload segment connection 1"));
  EXPECT_TRUE(log.Contains("Immediate exit requested"));

  silent_.SetFaults({});
  // The cancelled segment must open normally once its server answers; it and the last one give 30
  // + 30 frames.
  ASSERT_EQ(asset->Seek(0, kVideoSecond, 0), nullptr);
  EXPECT_EQ(OfStream(ReadToEnd(*asset), 0).size(), 60);
}

TEST_F(RemoteTest, DestructionEndsAPreload) {
  auto asset = Preloading({Segment(server_, "/a.mp4"), Segment(silent_, "/b.mp4")});
  ReadFrames(*asset, 30);
  ASSERT_TRUE(AwaitRequest(silent_));
  const support::LogCapture log;
  asset.reset();
  // Checked without waiting: the destructor has to end the preload before it returns.
  EXPECT_TRUE(log.Contains("Immediate exit requested"));
}

}  // namespace
}  // namespace tvq
