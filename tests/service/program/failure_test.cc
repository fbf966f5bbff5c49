// Whatever a request or its files hold, it gets an answer, and so does the next one.

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "service/program/program_test.h"

namespace service {
namespace {

// Given when the first source is at fault or there is none. A bad second source, a third source,
// an unknown mode or an output that is refused gives kNoPipeline instead.
constexpr char kNotParsed[] = "-100 failed to parse video file";
constexpr char kNoPipeline[] = "-99 failed to create pipe line";

// One service answers every request of a test, so a request that broke it would also fail the ones
// after it.
class Failure : public ProgramTest {
 protected:
  support::RunningService service_;
};

TEST_F(Failure, ABadRequestGetsOneErrorReply) {
  const std::string good = Make("good.mp4", {.frames = 3, .audio = "-c:a aac"}, CameraTrailer());
  const std::string recording = ReadFile(good);
  const std::string sound = Make("sound.mp4", {.frames = 3, .audio = "-map 1 -c:a aac"});
  const std::string text = support::WriteFile(dir_ / "text.mp4", "no video");
  // Nothing opens the other end of the pipe, so a plain open for reading would wait for ever
  // instead of giving an answer.
  const std::string missing = dir_ / "missing.mp4", fifo = dir_ / "fifo";
  const std::string link = dir_ / "link", hard_link = dir_ / "hard link";
  const std::string other = support::WriteFile(dir_ / "other.mp4", recording);
  std::filesystem::create_symlink(good, link);
  std::filesystem::create_hard_link(good, hard_link);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    const char* name;
    std::vector<std::string> sources;
    // Not a C string, because one case holds a NUL: cut off there, its path would be that of the
    // source.
    std::string output;
    const char* ending;
    // An int, so that a case can ask for 7, which is no known mode.
    int mode = wire::k480P;
  } cases[] = {
      {"no source", {}, output_, kNotParsed},
      {"missing source", {missing}, output_, kNotParsed},
      {"not a video", {text}, output_, kNotParsed},
      {"sound only", {sound}, output_, kNotParsed},
      {"a named pipe", {fifo}, output_, kNotParsed},
      {"missing second source", {good, missing}, output_, kNoPipeline},
      {"second source is sound only", {good, sound}, output_, kNoPipeline},
      {"second source is a named pipe", {good, fifo}, output_, kNoPipeline},
      {"three sources", {good, good, good}, output_, kNoPipeline},
      {"unknown mode", {good}, output_, kNoPipeline, 7},
      {"no output", {good}, "", kNoPipeline},
      {"output is the source", {good}, good, kNoPipeline},
      {"output is the second source", {other, good}, good, kNoPipeline},
      {"output links to the source", {good}, link, kNoPipeline},
      {"output is another name of the source", {good}, hard_link, kNoPipeline},
      {"output is the source and a NUL", {good}, good + '\0' + "x", kNoPipeline},
      {"output is a URL of the source", {good}, "file:" + good, "-2 err"},
      {"output is a folder", {good}, dir_.path(), kNoPipeline},
      {"output is a named pipe", {good}, fifo, kNoPipeline},
      {"output in a missing folder", {good}, missing + "/proxy.mp4", "-2 err"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mode = static_cast<wire::ProxyMode>(c.mode);
    EXPECT_EQ(Ending(service_.Run(example::NewRequest(c.sources, c.output, mode, wire::kNormal))),
              c.ending);
  }
  // Checked before the last request, which does write this file.
  EXPECT_FALSE(std::filesystem::exists(output_));
  // Several cases name this file as their output, directly, through a link or as a URL. EXPECT_EQ
  // would print both recordings on a failure.
  EXPECT_TRUE(ReadFile(good) == recording);
  EXPECT_EQ(Ending(service_.Run(RequestFor({good}))), "100");
}

TEST_F(Failure, AnIndependentClientGetsOneErrorReplyForEachBadRequest) {
  const std::string good = Make("good.mp4", {.frames = 1}, CameraTrailer());
  const std::string recording = ReadFile(good);
  const struct {
    PlainRequest request;
    const char* ending;
  } cases[] = {
      {{{dir_ / "missing.mp4"}, output_}, kNotParsed},
      {{{}, output_}, kNotParsed},
      {{{good, good, good}, output_}, kNoPipeline},
      {{{good}, output_, 7}, kNoPipeline},
      {{{good}, good}, kNoPipeline},
      {{{good}, output_}, "100"},
  };
  std::vector<PlainRequest> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  const std::vector<std::string> answers =
      AskIndependentClient(service_.process().port(), requests);
  // Fatal, because the loop uses the position of each answer as an index into the cases.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) {
    // The last field counts requests from one: the third case expects "-99 failed to create pipe
    // line", then 1, then 3, with tabs between.
    EXPECT_EQ(answers[i], cases[i].ending + ("\t1\t" + std::to_string(i + 1))) << i;
  }
  EXPECT_TRUE(ReadFile(good) == recording);
}

TEST_F(Failure, AnOutputThatCannotBeMadeFailsBeforeAnyPicture) {
  const std::string source = Make("a.mp4", {.frames = 60, .audio = "-c:a aac"});
  const std::string kept = support::WriteFile(dir_ / "kept.mp4", "kept");
  // The numbers are negated Linux error codes: 2 for no such file, 20 for not a directory, 36 for
  // a name too long. The URL is taken as a plain path, whose first folder, "file:", does not
  // exist.
  const struct {
    const char* name;
    std::string output;
    const char* ending;
  } cases[] = {
      {"in a missing folder", dir_ / "missing/proxy.mp4", "-2 err"},
      {"a URL", "file:" + output_, "-2 err"},
      {"below a file", kept + "/proxy.mp4", "-20 err"},
      {"named longer than a name can be", dir_ / (std::string(300, 'x') + ".mp4"), "-36 err"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Replies replies =
        service_.Run(example::NewRequest({source}, c.output, wire::k480P, wire::kNormal));
    EXPECT_EQ(Ending(replies), c.ending);
    // A single reply means that no progress was reported ahead of the error.
    EXPECT_EQ(replies.size(), 1u);
  }
  EXPECT_EQ(ReadFile(kept), "kept");
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(Failure, AFullDiskIsNeverASuccess) {
  const std::string trailer = CameraTrailer();
  const std::string source =
      Make("a.mp4", {.width = 60, .frames = 40, .extra = "-vf noise=alls=80:allf=t"}, trailer);
  const example::Request request = RequestFor({source, source});  // Gives the same bytes each time.
  ASSERT_EQ(Ending(service_.Run(request)), "100");
  // The last "moov" is taken, since the same four letters could turn up by chance in the picture
  // data before it.
  const size_t size = ReadFile(output_).size(), movie_box = ReadFile(output_).rfind("moov");

  // The limits fall at nothing, amid the data before the movie box, inside that box, one byte
  // before the trailer, right before it, one byte short of the end, and at the full size. Only the
  // last may succeed.
  for (const size_t room : {size_t{0}, movie_box / 4, movie_box + 100, size - trailer.size() - 1,
                            size - trailer.size(), size - 1, size}) {
    SCOPED_TRACE(room);
    // Only the soft limit is lowered, so the next round can raise it again. A write beyond it
    // fails and also raises SIGXFSZ, which ends a process by default, so the service has to
    // outlive that signal too.
    const rlimit limit = {room, RLIM_INFINITY};
    ASSERT_EQ(prlimit(service_.process().pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    EXPECT_THAT(Ending(service_.Run(request)), testing::EndsWith(room == size ? "100" : " err"));
  }
}

class DamagedFiles : public Failure, public testing::WithParamInterface<const char*> {};

TEST_P(DamagedFiles, EndIn100OrInAnError) {
  // Narrow, so that its proxy is small and quickly made.
  const std::string trailer = CameraTrailer("Telvanor Mott", 0, 10);
  // With faststart the movie box stands ahead of the picture data, which gives the file three
  // regions to damage: the headers, the data and the trailer.
  const std::string good = Make("good.mp4",
                                {.width = 32,
                                 .height = 240,
                                 .frames = 6,
                                 .video = GetParam(),
                                 .audio = "-c:a aac",
                                 .extra = "-movflags faststart"},
                                trailer);
  const std::string sound = ReadFile(good);
  // Region r runs from bounds[r] up to, but not including, bounds[r + 1]. None may be empty, as
  // its length is a divisor below.
  const size_t bounds[] = {0, sound.find("mdat"), sound.size() - trailer.size(), sound.size()};

  // The fixed seed repeats the same damage on each run, so a round number in a failure can be
  // reproduced.
  std::mt19937 random(1);
  int successes = 0;
  constexpr int kRounds = 120;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = sound;
    // Three rounds in four overwrite one to eight bytes in one region; the fourth cuts the file
    // short, possibly to nothing. Round 5, for example, damages region 1.
    if (const int region = round % 4; region < 3) {
      for (int count = 1 + random() % 8; count > 0; --count) {
        bytes[bounds[region] + random() % (bounds[region + 1] - bounds[region])] = random();
      }
    } else {
      bytes.resize(random() % bytes.size());
    }
    const std::string damaged = support::WriteFile(dir_ / "damaged.mp4", bytes);
    // Three orders against four kinds of damage: as 3 and 4 share no factor, twelve rounds in a
    // row cover every pairing, and 120 rounds cover each ten times.
    const std::vector<std::string> sources[] = {{damaged}, {damaged, good}, {good, damaged}};
    // Otherwise the check below could read the proxy of an earlier round.
    std::filesystem::remove(output_);

    const std::string ending = Ending(service_.Run(RequestFor(sources[round % 3])));
    // Nobody cancels here, so each job has to end by itself.
    ASSERT_NE(ending, "cancelled");
    if (ending != "100") continue;
    ++successes;
    // The H.264 configuration box, expected whichever codec the source uses.
    EXPECT_THAT(ReadFile(output_), testing::HasSubstr("avcC"));
  }
  // If every round ended alike, the damage would be too light or too heavy to exercise both
  // outcomes.
  EXPECT_TRUE(successes > 0 && successes < kRounds);
}

// Each string becomes the video options of good.mp4, so all the rounds run once per codec, each
// time with a new service.
INSTANTIATE_TEST_SUITE_P(
    Codecs, DamagedFiles,
    testing::Values("-c:v libx264 -pix_fmt yuv420p",
                    "-c:v libx265 -x265-params log-level=none:info=0 -pix_fmt yuv420p10le",
                    "-c:v mjpeg -pix_fmt yuvj420p"));

}  // namespace
}  // namespace service
