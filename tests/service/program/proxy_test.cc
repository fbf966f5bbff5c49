// What a proxy holds, as ffprobe and ffmpeg see it.

#include <algorithm>
#include <future>

#include "base/string_printf.h"
#include "service/program/program_test.h"
#include "support/process.h"

namespace service {
namespace {

using support::Probe;
using testing::ElementsAre;

constexpr char kQuickH264[] = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";

// Each test writes its sources into dir_, has the service make output_ from them and inspects that
// file. GoogleTest builds a fresh fixture for each test, so each has its own service. dir_ is in
// the base class and therefore outlives service_.
class Proxy : public ProgramTest {
 protected:
  // Of the worst frame, against ffmpeg's bicubic scaling of the sources, side by side.
  double Psnr(const std::string& left, const std::string& right, const std::string& format) const {
    // Each lens fills half of the proxy's width: for a proxy of 1920x960 each source is scaled to
    // 960x960. With settb=1 and setpts=N picture n gets the time n in all three inputs, so
    // pictures are compared by number, whatever their time stamps.
    const auto size = Probe(output_, "stream=width,height", "v");
    const std::string scale = StringPrintf("scale=%d:%s:flags=bicubic,format=%s,setpts=N",
                                           std::stoi(size[0]) / 2, size[1].c_str(), format.c_str());
    const std::string statistics =
        support::RunFfmpeg("-i " + left + " -i " + right + " -i " + output_ +
                           " -filter_complex [0:v]settb=1," + scale + "[l];[1:v]settb=1," + scale +
                           "[r];[l][r]hstack[both];[2:v]settb=1,setpts=N[proxy];" +
                           "[both][proxy]psnr=stats_file=- -an -f null -");
    std::vector<double> values;
    for (const std::string& word : support::Split(statistics, ' ')) {
      // The filter writes a line for each picture. Two equal pictures give inf, which std::stod
      // reads as infinity, so they do not lower the minimum.
      if (word.starts_with("psnr_avg:")) values.push_back(std::stod(word.substr(9)));
    }
    // std::ranges::min must not be given an empty range. Zero fails the callers' limit of 40, so a
    // comparison without figures cannot pass.
    return values.empty() ? 0 : std::ranges::min(values);
  }

  support::RunningService service_;
};

TEST_F(Proxy, OfATwoLensPanorama) {
  constexpr int kFrames = 25;
  support::Recording lens = {
      2880, 2880, "10", kFrames, kQuickH264, "-c:a aac", "-metadata title=Walk"};
  const std::string trailer = CameraTrailer("Telvanor Mott", 0, 2'500'000);
  const std::string front = Make("front.mp4", lens, trailer);
  lens.scene = "smptehdbars";
  const std::string back = Make("back.mp4", lens);

  std::string at_100;
  // The file is copied inside the callback, when the client learns of 100. Were anything still
  // written after that reply, the copy would differ from the file read once Run has returned.
  const Replies replies =
      service_.Run(RequestFor({front, back}, wire::k720P), [&](const auto& reply) {
        if (reply.progress() == 100) at_100 = ReadFile(output_);
      });
  EXPECT_EQ(Ending(replies), "100");
  // Pictures are 4 % apart. The first stands below 1 % and sends nothing, the other 24 send one
  // reply each, and 100 makes 25.
  EXPECT_EQ(replies.size(), kFrames);
  EXPECT_TRUE(at_100 == ReadFile(output_) && at_100.ends_with(trailer));
  EXPECT_EQ(at_100.find("moof"), std::string::npos);

  EXPECT_THAT(Probe(output_, "stream=profile,width,height,has_b_frames:format_tags=title", "v"),
              ElementsAre("Constrained Baseline", "1920", "960", "0", "Walk"));
  const auto packets = support::ProbePackets(output_, "v");
  ASSERT_EQ(packets.size(), kFrames);
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(packets[i].key, i % 10 == 0) << i;
  EXPECT_GT(Psnr(front, back, "yuv420p"), 40);

  // With -c copy the hashes are of the stored packets, so equal ones mean that the sound was not
  // encoded again. The last packets may be missing, but the limit of nine tenths keeps an empty or
  // badly cut track from passing.
  const auto kept = support::FrameHashes(output_, "-map 0:a -c copy");
  auto recorded = support::FrameHashes(front, "-map 0:a -c copy");
  EXPECT_GT(kept.size(), recorded.size() * 9 / 10);
  recorded.resize(kept.size());
  EXPECT_EQ(kept, recorded);
}

// Each picture reports its time as a share of the video's duration, counted from the file's first
// packet of any stream: AAC's priming and the decoding delay of B-frames come before the first
// picture. Nothing of a successful job is logged as an error.
TEST_F(Proxy, ReportsTheShareOfTheClipFromTheFilesFirstPacket) {
  const std::string no_b_frames = "-c:v libx264 -preset veryfast -bf 0 -pix_fmt yuv420p";
  // AAC's priming is 1024 samples, a little over 20 ms: in a clip of one second the first picture
  // is at 2 % and the next, 33 ms on, at 5 %. Two B-frames delay it by two periods, 67 ms, hence 6
  // and 10. With no delay the first picture is at 0 and sends nothing, so 29 pictures and 100 make
  // 30 replies. With B-frames the last two pictures both end at 99, which is sent once, and that
  // makes 30 as well.
  const struct {
    const char* clip;
    support::Recording recording;
    std::vector<int> first;
    size_t replies;
  } cases[] = {
      {"one second, video only", {.frames = 30, .video = no_b_frames}, {3, 6}, 30},
      {"one second with AAC",
       {.frames = 30, .video = no_b_frames, .audio = "-c:a aac"},
       {2, 5},
       31},
      {"one second with two B-frames", {.frames = 30}, {6, 10}, 30},
      {"two seconds with AAC",
       {.frames = 60, .video = no_b_frames, .audio = "-c:a aac"},
       {1, 2},
       61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    const Replies replies = service_.Run(RequestFor({Make("a.mp4", c.recording)}));
    ASSERT_EQ(Ending(replies), "100");
    EXPECT_EQ(replies.size(), c.replies);
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(std::vector<int>({replies[0].progress(), replies[1].progress()}), c.first);
  }
  EXPECT_THAT(service_.ConsoleText(), testing::Not(testing::ContainsRegex("[0-9] E ")));
}

TEST_F(Proxy, ShowsBothLensesWhateverTheirFormats) {
  const std::string ten_bit =
      "-c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p10le";
  const support::Recording plain = {.width = 320, .height = 240, .frames = 8};
  // The front source decides the pixel format: a ten-bit back lens beside an eight-bit front one
  // is brought down to eight bits, and a yuvj420p front stays so beside a yuv420p back. The sizes
  // may differ too, as each lens is scaled to its own half.
  const struct {
    support::Recording front, back;
    const char *format, *profile;
  } cases[] = {
      {{320, 240, "30", 8, ten_bit}, {320, 240, "30", 8, ten_bit}, "yuv420p10le", "High 10"},
      {plain, {160, 90, "30", 8, ten_bit}, "yuv420p", "Constrained Baseline"},
      {{320, 240, "30", 8, "-c:v mjpeg -q 2 -pix_fmt yuvj420p"},
       {640, 360, "30", 8, kQuickH264},
       "yuvj420p",
       "Constrained Baseline"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.format);
    c.back.scene = "smptebars";
    const std::string front = Make("front.mp4", c.front), back = Make("back.mp4", c.back);
    ASSERT_EQ(Ending(service_.Run(RequestFor({front, back}))), "100");
    EXPECT_THAT(Probe(output_, "stream=profile,pix_fmt,nb_frames"),
                ElementsAre(c.profile, c.format, "8"));
    EXPECT_GT(Psnr(front, back, c.format), 40);
  }
}

TEST_F(Proxy, DescribesTheColoursOfTheFirstSource) {
  const struct {
    const char* video;
    std::vector<std::string> colours;  // Range, space, transfer and primaries, as ffprobe says.
  } cases[] = {
      {"-c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p10le "
       "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc",
       {"tv", "bt2020nc", "smpte2084", "bt2020"}},
      {"-c:v libx264 -preset ultrafast -pix_fmt yuv420p -color_range pc -color_primaries bt709 "
       "-color_trc bt709 -colorspace bt709",
       {"pc", "bt709", "bt709", "bt709"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    const std::string source =
        Make("a.mp4", {.width = 320, .height = 240, .frames = 4, .video = c.video});
    // If ffmpeg did not write these tags into the source, the test stops here rather than blaming
    // the proxy.
    ASSERT_EQ(Probe(source, "stream=color_range,color_space,color_transfer,color_primaries", "v"),
              c.colours);
    ASSERT_EQ(Ending(service_.Run(RequestFor({source}))), "100");
    EXPECT_EQ(Probe(output_, "stream=color_range,color_space,color_transfer,color_primaries", "v"),
              c.colours);
  }
}

TEST_F(Proxy, FollowsASourceThatChangesItsSize) {
  // Raw H.264 streams can be joined end to end. After five pictures the size falls from 320x240 to
  // 64x48; both are 4:3, so one proxy size of 640x480 fits all ten pictures.
  const std::string joined = support::WriteFile(
      dir_ / "joined.h264", ReadFile(Make("a.h264", {320, 240, "30", 5, kQuickH264})) +
                                ReadFile(Make("b.h264", {64, 48, "30", 5, kQuickH264})));
  ASSERT_EQ(Ending(service_.Run(RequestFor({joined}))), "100");
  EXPECT_THAT(Probe(output_, "stream=width,height,nb_frames"), ElementsAre("640", "480", "10"));
}

TEST_F(Proxy, KeepsThePaceOfASourceWithoutPresentationTimes) {
  ASSERT_EQ(Ending(service_.Run(RequestFor({Make("a.avi", {.frames = 15})}))), "100");
  EXPECT_THAT(Probe(output_, "stream=avg_frame_rate,nb_frames"), ElementsAre("30/1", "15"));
}

TEST_F(Proxy, TakesItsSizeFromTheCameraAndTheCaptureMode) {
  constexpr int kSelfie = 18;
  const std::string video = ReadFile(Make("lens.mp4", {2944, 2880, "30", 1, kQuickH264}));
  // The same camera name gives 756x360 or 1920x480, depending on the capture mode. With no trailer
  // the shape of one source decides: 2944 / 2880 * 480 is 490.7, rounded down to the even 490,
  // which leaves 245 columns for each lens.
  const struct {
    std::string trailer;
    const char *width, *height;
  } cases[] = {
      {CameraTrailer("Telvanor Marrow"), "756", "360"},
      {CameraTrailer("Telvanor Marrow", kSelfie), "1920", "480"},
      {"", "490", "480"},  // Two halves of odd width.
  };
  for (const auto& c : cases) {
    const std::string lens = support::WriteFile(dir_ / "lens.mp4", video + c.trailer);
    ASSERT_EQ(Ending(service_.Run(RequestFor({lens, lens}))), "100");
    EXPECT_THAT(Probe(output_, "stream=width,height"), ElementsAre(c.width, c.height));
  }
}

// A gyro record too short to read costs that record alone: the camera is still known from the
// metadata, and the proxy still ends with the whole trailer.
TEST_F(Proxy, KeepsTheCameraAndTheTrailerBesideADamagedGyroRecord) {
  using support::TrailerRecord;
  const std::vector<TrailerRecord> records = {
      {TrailerRecord::kGyro, TrailerRecord::kBinary, support::RandomBytes(100)},
      {TrailerRecord::kMetadata, TrailerRecord::kProtobuf,
       support::WireMessage().Bytes(2, "Telvanor Marrow").str()}};
  const std::string video = ReadFile(Make("lens.mp4", {2944, 2880, "30", 1, kQuickH264}));
  for (const std::string& trailer :
       {support::ChainedTrailer(records), support::IndexedTrailer(records)}) {
    const std::string lens = support::WriteFile(dir_ / "lens.mp4", video + trailer);
    ASSERT_EQ(Ending(service_.Run(RequestFor({lens}, wire::k720P))), "100");
    // This is the size for a known camera. Were the metadata lost, the source's own shape would
    // give 2944 / 2880 * 720 = 736 columns.
    EXPECT_THAT(Probe(output_, "stream=width,height"), ElementsAre("1472", "720"));
    EXPECT_TRUE(ReadFile(output_).ends_with(trailer));
  }
}

TEST_F(Proxy, HasTheSizeOfItsModeAndFootageForAnIndependentClient) {
  constexpr int kSelfie = 18;
  // The first two rows keep the source's shape. A square source becomes 2:1 for kPano but stays
  // square for kSignelFishEye. In the last two rows the trailer decides, so one lens size gives
  // either 1472 or 2880 columns.
  const struct {
    int width, height;
    std::string trailer;
    int mode, footage;
    const char *proxy_width, *proxy_height;
  } cases[] = {
      {3840, 1920, "", wire::k480P, wire::kNormal, "960", "480"},
      {3000, 2000, "", wire::k720P, wire::kPano, "1080", "720"},
      {2880, 2880, "", wire::k720P, wire::kPano, "1920", "960"},
      {2880, 2880, "", wire::k480P, wire::kSignelFishEye, "512", "512"},
      {2944, 2880, CameraTrailer("Telvanor Kestle"), wire::k720P, wire::kPano, "1472", "720"},
      {2944, 2880, CameraTrailer("Telvanor Marrow", kSelfie), wire::k720P, wire::kNormal, "2880",
       "720"},
  };
  std::vector<PlainRequest> requests;
  for (const auto& c : cases) {
    const std::string name = std::to_string(requests.size());
    const std::string source =
        Make(name + ".mp4", {c.width, c.height, "30", 1, kQuickH264}, c.trailer);
    requests.push_back({{source}, dir_ / (name + ".proxy.mp4"), c.mode, c.footage});
  }
  // One run of the client sends all the requests, so the heartbeat count rises by one with each:
  // the first answer ends in 1, the last in 6.
  const std::vector<std::string> answers =
      AskIndependentClient(service_.process().port(), requests);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    // A single frame at time 0 is at 0 %, which is never sent.
    EXPECT_EQ(answers[i], "100\t1\t" + std::to_string(i + 1));
    EXPECT_THAT(Probe(requests[i].output, "stream=width,height"),
                ElementsAre(cases[i].proxy_width, cases[i].proxy_height));
  }
}

// The encoder has no buffer limit, so its rate is an average that it may miss for a while. Pure
// noise would exceed it even at the coarsest quantiser: the ffmpeg tool makes the same stream.
TEST_F(Proxy, KeepsToItsBitRate) {
  const struct {
    const char* scene;
    const char* extra;
    double least_mbps, most_mbps;
  } cases[] = {
      {"testsrc2", "-vf noise=alls=8:allf=t", 4.5, 6.5},
      {"smptebars", "", 0, 4.5},  // Easy to compress.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    const std::string source = Make("ten_seconds.mp4", {.width = 1280,
                                                        .height = 720,
                                                        .frames = 300,
                                                        .video = kQuickH264,
                                                        .extra = c.extra,
                                                        .scene = c.scene});
    ASSERT_EQ(Ending(service_.Run(RequestFor({source}, wire::k720P))), "100");
    // ffprobe prints fields in an order of its own, whatever the order asked for, and the indexes
    // below rely on it.
    const auto video = Probe(output_, "stream=width,duration,bit_rate", "v");
    EXPECT_EQ(video[0], "1280");
    EXPECT_NEAR(std::stod(video[1]), 10, 0.1);
    const double mbps = std::stod(video[2]) / 1e6;
    EXPECT_TRUE(mbps >= c.least_mbps && mbps <= c.most_mbps) << mbps;
  }
}

TEST_F(Proxy, KeepsLensesAndSoundInStepUntilTheShorterLensEnds) {
  // A frame's brightness is its number, and a beep begins with frame 20.
  const auto lens = [&](const char* name, int frames) {
    // Luma is 16 + 4 * N, so picture 20 is 96 and picture 49 is 212, still inside the video range.
    // The sound is muted while t is below 20/30 s, the time of picture 20 at 30 pictures a second.
    return Make(name, {.frames = frames,
                       .audio = "-af volume=0:enable='lt(t,20/30)' -c:a aac",
                       .extra = "-vf geq=lum=16+4*N:cb=128:cr=128 -qp 4"});
  };
  ASSERT_EQ(Ending(service_.Run(RequestFor({lens("a.mp4", 50), lens("b.mp4", 40)}))), "100");

  constexpr size_t kWidth = 4, kFrameSize = 12;
  // A 4x2 picture in yuv420p takes 8 bytes of luma and 2 for each chroma plane, 12 in all.
  // Nearest-neighbour scaling does not blend the two lenses, and passthrough stops ffmpeg from
  // repeating or dropping pictures, so the count is the proxy's own.
  const std::string frames = support::RunFfmpeg(
      "-i " + output_ + " -vf scale=4:2:flags=neighbor -vsync passthrough -f rawvideo -");
  ASSERT_EQ(frames.size(), 40 * kFrameSize);
  for (size_t i = 0; i < 40; ++i) {
    // Column 0 belongs to the left lens and column 3 to the right. A lens that lags by one picture
    // is off by 4 and fails.
    for (const size_t x : {size_t{0}, kWidth - 1}) {
      // char may be signed, and from picture 28 on the luma is 128 or more, which would read as
      // negative without the cast.
      ASSERT_NEAR(static_cast<uint8_t>(frames[i * kFrameSize + x]), 16 + 4 * i, 1);
    }
  }

  const std::string sound = support::RunFfmpeg("-i " + output_ + " -ar 8000 -f s8 -");
  const auto beep = std::ranges::find_if(sound, [](int8_t sample) { return sample > 4; });
  // Raw samples carry no time, so the track's start time is added to the position: sample 5333 at
  // 8000 a second is 0.667 s in.
  const double beep_s =
      std::stod(Probe(output_, "stream=start_time", "a")[0]) + (beep - sound.begin()) / 8000.0;
  EXPECT_NEAR(beep_s, std::stod(Probe(output_, "packet=pts_time", "v")[20]), 1.0 / 30);
  EXPECT_NEAR(sound.size() / 8000.0, 40.0 / 30, 0.1);
}

TEST_F(Proxy, HasTheVeryPicturesThatTheFfmpegToolMakesWithOurSettings) {
  const std::string noise =
      Make("noise.mp4",
           {.width = 60, .frames = 45, .video = kQuickH264, .extra = "-vf noise=alls=80:allf=t"});
  ASSERT_EQ(Ending(service_.Run(RequestFor({noise}))), "100");
  // Equal hashes need equal pixels, so this command has to mirror the service's scaling and
  // encoder settings: a change of bit rate, key-frame distance or profile there must be made here
  // too.
  support::RunFfmpeg("-i " + noise +
                     " -vf scale=240:480:flags=bicubic -c:v libx264 -b:v 5000000 -bf 0 "
                     "-g 30 -profile:v baseline -x264-params force-cfr=1 " +
                     dir_ / "tool.mp4");
  EXPECT_EQ(support::FrameHashes(output_), support::FrameHashes(dir_ / "tool.mp4"));
}

TEST_F(Proxy, KeepsTheRotation) {
  const std::string turned = dir_ / "turned.mp4";
  support::RunFfmpeg("-i " + Make("a.mp4", {.frames = 2}) + " -c copy -metadata:s:v rotate=90 " +
                     turned);
  ASSERT_EQ(Ending(service_.Run(RequestFor({turned}))), "100");
  EXPECT_THAT(Probe(turned, "stream_side_data=rotation"), ElementsAre("90"));
  EXPECT_THAT(Probe(output_, "stream_side_data=rotation"), ElementsAre("90"));
}

TEST_F(Proxy, OverlappingRequestsEachGetTheirOwnReplies) {
  const std::string source = Make("a.mp4", {.frames = 20});
  std::vector<std::future<Replies>> calls;
  for (int id = 0; id < 3; ++id) {
    example::Request request = RequestFor({source});
    request.set_requestid(id);
    request.set_outputpath(output_ + std::to_string(id));
    // The request is captured by value because it ends with this turn of the loop, while the call
    // may still be running.
    calls.push_back(std::async(std::launch::async, [=, this] { return service_.Run(request); }));
  }
  for (int id = 0; id < 3; ++id) {
    const Replies replies = calls[id].get();
    EXPECT_EQ(Ending(replies), "100");
    // 20 pictures at 30 a second last 667 ms. Two periods of decoding delay put the first at 10 %
    // and the others follow 5 % apart. The last two both end at 99, which is sent once, and 100
    // makes 20.
    EXPECT_EQ(replies.size(), 20);
    for (const auto& reply : replies) EXPECT_EQ(reply.requestid(), id);
  }
}

TEST_F(Proxy, IsServedToAnIndependentClient) {
  const std::string answers = support::CommandOutput({support::kPython, PYTHON_CLIENT,
                                                      std::to_string(service_.process().port()),
                                                      Make("a.mp4", {.frames = 3}), output_});
  // Two ends built from one schema would still agree after a field changed its number or type.
  // Comparing the bytes, as hex text, makes such a change fail.
  EXPECT_THAT(support::Split(answers, '\n'),
              ElementsAre("beat 0807", "cancel ", "last 0805120269641864",
                          // Code -100, and the start of a text of 26 letters.
                          testing::StartsWith("last 080512026964209cffffffffffffffff012a1a")));
  EXPECT_THAT(Probe(output_, "stream=height"), ElementsAre("480"));
}

}  // namespace
}  // namespace service
