/*
 * Drives a muxer, and the output and container writers it is built on, against files, FIFOs, pipes
 * and an in-memory sink, then judges the result by reading it back. The fixture supplies a small
 * source with video as stream 0 and audio as stream 1. The usual path is to create a context, add
 * the streams, open, write the packets in order and close. Many tests compare two outputs byte for
 * byte, so the muxer has to be deterministic for the same input and options. Others provoke a
 * failure and check which call reports it and that no descriptor, signal or file is left behind.
 */
#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "base/unique_fd.h"
#include "media/ffmpeg/packet_util.h"
#include "media/ffmpeg/stream_util.h"
#include "media/toolbox/mux/container_writer.h"
#include "media/toolbox/mux/mov/mov_writer.h"
#include "muxing.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace tvq::test {
namespace {

using support::FrameHashes;
using support::Probe;
using support::ProbePackets;
using testing::ElementsAre;

// An output kept in memory that acts like a file with a write position. Tests set the public
// fields before opening to play a pipe that cannot seek, a read-only target or a full disk.
class MemorySink final : public IOSource {
 public:
  MemorySink() : IOSource(0) {}
  bool IsSeekable() override { return seekable; }
  bool IsWritable() override { return writable; }
  int Read(uint8_t*, int) override { return AVERROR(ENOSYS); }
  void Interrupt() override {}

  int Write(const uint8_t* buffer, int size) override {
    // A write that does not fit stores nothing, rather than a part. With a capacity of 10 and the
    // position at 8, 4 bytes fail with ENOSPC and the position stays at 8.
    if (position_ + size > capacity) return AVERROR(ENOSPC);
    // Taking the larger size keeps the tail when a muxer seeks back to patch a field: with 100
    // bytes held, 4 bytes written at position 4 leave 100. A write past the end fills the gap with
    // zeros.
    bytes.resize(std::max(bytes.size(), position_ + size));
    std::copy_n(buffer, size, bytes.begin() + position_);
    position_ += size;
    return size;
  }
  int64_t Seek(int64_t offset, int whence) override {
    // A seek on a sink that said it cannot seek fails the test, even if the muxer ignores the
    // result.
    EXPECT_TRUE(seekable);
    // Only absolute seeks are served. Relative seeks and FFmpeg's size query get -1 and leave the
    // position alone.
    return whence == SEEK_SET ? position_ = offset : -1;
  }

  bool seekable = true;
  bool writable = true;
  size_t capacity = SIZE_MAX;
  std::string bytes;

 private:
  size_t position_ = 0;
};

void MarkPanorama(Muxer& muxer) {
  muxer.set_panorama_video_metadata(muxer.GetStream(0), "equirectangular", "mono");
}

// One letter for each run of video or audio packets, in file order, with its length.
std::vector<std::pair<char, int>> Runs(const std::string& path) {
  // Probed packets need not come in the order of their bytes, so they are sorted by file position
  // first. Streams 0, 0, 1, 0 then give (v, 2), (a, 1), (v, 1).
  auto packets = ProbePackets(path);
  std::ranges::sort(packets, {}, &support::ProbedPacket::position);
  std::vector<std::pair<char, int>> runs;
  for (const auto& packet : packets) {
    // Relies on stream 0 being video and stream 1 audio. The literal has no letter for a third
    // stream.
    const char kind = "va"[packet.stream];
    if (runs.empty() || runs.back().first != kind) runs.emplace_back(kind, 0);
    ++runs.back().second;
  }
  return runs;
}

// The count includes the descriptor that the directory iterator itself holds, so only the
// difference between two counts means anything. It covers the whole process, so no other thread
// may open or close a descriptor between them.
size_t OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

class MuxerTest : public testing::Test {
 protected:
  void WriteAll(Muxer& muxer) {
    // ASSERT leaves only this helper, not the test that called it, so a test goes on to its next
    // line after a failed write.
    for (const PacketPtr& packet : media.packets) ASSERT_EQ(Write(muxer, media, packet), 0);
  }

  // Must stay the first member, because the initializers of the others use it.
  support::TempDir dir;
  // Built anew for each test, which is why tests may change its codec parameters.
  Media media = VideoAndAudio(dir);
  const std::string source = dir / "source.mp4";
  const std::string out = dir / "out.mp4";
};

TEST_F(MuxerTest, RemuxFromTwoThreadsKeepsPacketsAndInterleavesThem) {
  Muxer muxer(NewContext("mp4", out));
  AddStreams(muxer, media);
  muxer.GetStream(0)->time_base = {1, 90000};
  EXPECT_EQ(muxer.set_metadata("comment", "two lenses"), 0);
  EXPECT_EQ(muxer.GetStreamByType(AVMEDIA_TYPE_AUDIO), muxer.GetStream(1));
  EXPECT_EQ(muxer.GetStreamByType(AVMEDIA_TYPE_DATA), nullptr);
  EXPECT_THROW(muxer.GetStream(2), std::out_of_range);
  ASSERT_EQ(muxer.Open(), 0);
  // Each thread writes one stream, so the order within a stream is kept while the order between
  // the streams is left to the race.
  const auto write_stream = [&](int index) {
    for (const PacketPtr& packet : media.packets) {
      if (packet->stream_index != index) continue;
      EXPECT_EQ(Write(muxer, media, packet), 0);
    }
  };
  { const std::jthread video(write_stream, 0), audio(write_stream, 1); }
  // The threads are joined at the end of the block above, so Close cannot overtake a write.
  ASSERT_EQ(muxer.Close(), 0);

  // Times are compared in seconds, not ticks, since the video time base was changed above.
  for (const char* stream : {"v", "a"}) {
    const std::string entries = "packet=pts_time,dts_time,size,flags";
    EXPECT_EQ(Probe(out, entries, stream), Probe(source, entries, stream));
  }
  EXPECT_THAT(Probe(out, "stream=time_base", "v"), ElementsAre("1/90000"));
  EXPECT_THAT(Probe(out, "format_tags=comment"), ElementsAre("two lenses"));
  // Without interleaving there could be as few as two runs, one for each stream.
  EXPECT_GT(Runs(out).size(), 50);
  const Boxes boxes(out);
  EXPECT_EQ(boxes.Children(""), "ftyp free mdat moov");
  // In a version 0 mvhd the timescale follows 4 bytes of version and flags and two 4-byte times,
  // hence offset 12.
  EXPECT_EQ(boxes.U32("moov/mvhd", 12), 1'000'000);
}

TEST_F(MuxerTest, KeepsTheMovieTimescaleThatTheCallerSet) {
  // 1000 is also FFmpeg's own default, so it shows that a caller who asks for the default is not
  // taken for one who asked for nothing.
  for (const int timescale : {1000, 600, 90000}) {
    SCOPED_TRACE(timescale);
    const std::string option = "movie_timescale=" + std::to_string(timescale);
    for (const char* format : {"mp4", "mov"}) {
      const Boxes boxes(Mux(media, NewContext(format, dir / "set.mp4", option)));
      EXPECT_EQ(boxes.U32("moov/mvhd", 12), timescale) << format;
    }
  }
  EXPECT_EQ(Boxes(Mux(media, NewContext("mov", dir / "unset.mov"))).U32("moov/mvhd", 12),
            1'000'000);
}

TEST_F(MuxerTest, WritesOtherFormatsThroughFFmpegAlone) {
  // The tags come from an MP4 source and may mean nothing to another container. With 0, FFmpeg
  // picks its own.
  for (const StreamPtr& stream : media.streams) stream->codecpar->codec_tag = 0;
  EXPECT_EQ(FrameHashes(Mux(media, NewContext("matroska", dir / "out.mkv"))), FrameHashes(source));
  EXPECT_FALSE(std::filesystem::exists(Mux(media, NewContext("null", dir / "nothing"))));
}

TEST_F(MuxerTest, SinkGetsTheSameBytesAsAFile) {
  const struct {
    const char* options;
    bool seekable;
    bool panorama;
  } cases[] = {
      {"", true, false},
      {"", true, true},
      {"movflags=frag_keyframe+empty_moov", false, true},
  };
  // The sink that cannot seek is paired with fragmented output, because a plain MP4 needs to go
  // back and patch sizes already written.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << c.panorama);
    Mux(media, NewContext("mp4", out, c.options), c.panorama ? MarkPanorama : nullptr);
    const auto sink = std::make_shared<MemorySink>();
    sink->seekable = c.seekable;
    {
      Muxer muxer(NewContext("mp4", dir / "unused.mp4", c.options));
      AddStreams(muxer, media);
      if (c.panorama) MarkPanorama(muxer);
      ASSERT_EQ(muxer.Open(sink), 0);
      WriteAll(muxer);
    }
    // Close was not called: leaving the block destroyed the muxer, which must finish the output
    // and let go of the sink, as the use count below confirms.
    EXPECT_TRUE(sink->bytes == support::ReadFile(out));
    EXPECT_EQ(sink.use_count(), 1);
  }
}

TEST_F(MuxerTest, EndsFragmentsOnRequest) {
  Muxer muxer(NewContext("mp4", out, "movflags=frag_custom+empty_moov"));
  AddStreams(muxer, media);
  ASSERT_EQ(muxer.Open(), 0);
  for (size_t i = 0; i < media.packets.size(); ++i) {
    ASSERT_EQ(Write(muxer, media, media.packets[i]), 0);
    // With frag_custom a fragment ends only on request. The cuts fall after packets 20 and 50, and
    // Close ends the rest, which makes the three moof and mdat pairs expected below.
    if (i != 20 && i != 50) continue;
    EXPECT_GE(muxer.WriteNewFragmentMP4(), 0);
  }
  ASSERT_EQ(muxer.Close(), 0);
  EXPECT_EQ(Boxes(out).Children(""), "ftyp moov moof mdat moof mdat moof mdat mfra");
  EXPECT_EQ(FrameHashes(out, "-map 0:v -c copy"), FrameHashes(source, "-map 0:v -c copy"));
}

TEST_F(MuxerTest, DropsPacketsUnlessOpenAndRefusesStrays) {
  const support::LogCapture log;
  Muxer muxer(NewContext("mp4", out));
  AddStreams(muxer, media);
  const StreamPtr kept = muxer.GetStream(0);
  // A packet written before Open is dropped with a warning but reported as success, and it does
  // not create the file.
  EXPECT_EQ(Write(muxer, media, media.packets[0]), 0);
  EXPECT_EQ(muxer.WriteNewFragmentMP4(), 0);
  EXPECT_TRUE(log.Contains("write frame warning: muxer closed or not open!!! "));
  EXPECT_FALSE(std::filesystem::exists(out));

  ASSERT_EQ(muxer.Open(), 0);
  EXPECT_EQ(muxer.Open(), AVERROR(EINVAL));
  EXPECT_EQ(muxer.AddStream(), nullptr);  // FFmpeg would write its packets to a track it lacks.
  muxer.set_network_id(7);
  EXPECT_TRUE(log.Contains("set_network_id 7 after open() is invalid"));
  EXPECT_EQ(muxer.WritePacket(NewPacketFromBuf("x", 1, 0, 0, 0, 2), {1, 1}), AVERROR(EINVAL));
  // A time base that is not positive would give every time 0, or none.
  for (const AVRational time_base : {AVRational{0, 1}, {0, 0}, {1, 0}, {-1, 25}}) {
    // A clone is handed over so that the fixture's own packet stays intact for WriteAll.
    EXPECT_EQ(muxer.WritePacket(ClonePacket(media.packets[0]), time_base), AVERROR(EINVAL));
  }
  WriteAll(muxer);
  ASSERT_EQ(muxer.Close(), 0);
  // Equality with an undisturbed run shows that the dropped and refused calls above left no trace
  // in the file.
  EXPECT_TRUE(support::ReadFile(out) ==
              support::ReadFile(Mux(media, NewContext("mp4", dir / "plain.mp4"))));

  const std::string written = support::ReadFile(out);
  // A closed muxer stays closed: packets are dropped, a second Close does nothing and Open is
  // refused, so the finished file is not truncated.
  EXPECT_EQ(Write(muxer, media, media.packets[0]), 0);
  EXPECT_EQ(muxer.Close(), 0);
  EXPECT_EQ(muxer.Open(), AVERROR(EINVAL));
  EXPECT_TRUE(support::ReadFile(out) == written);
  // The stream handle shares ownership, so it stays usable after Close.
  EXPECT_EQ(kept->codecpar->width, 160);
}

TEST_F(MuxerTest, FailedOpenSaysWhyAndLeavesNothingOpen) {
  const support::LogCapture log;
  const auto open = [&](const std::string& url, IOSourcePtr sink = nullptr) {
    Muxer muxer(NewContext("mp4", url));
    AddStreams(muxer, media);
    const size_t descriptors = OpenDescriptors();
    const int ret = muxer.Open(std::move(sink));
    // Counted before Close, so the failed Open must itself release what it had opened.
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(muxer.Close(), 0);
    return ret;
  };
  EXPECT_EQ(open(dir / "missing/out.mp4"), AVERROR(ENOENT));
  EXPECT_TRUE(log.Contains("avio open error:No such file or directory"));

  const auto read_only = std::make_shared<MemorySink>();
  read_only->writable = false;
  EXPECT_EQ(open(out, read_only), AVERROR(EACCES));
  MuxOutput output;
  EXPECT_EQ(output.OpenSink(nullptr), AVERROR(EINVAL));
  EXPECT_EQ(output.io(), nullptr);

  // FFmpeg's MP4 muxer has no tag for VP8, so the failure comes at the header, when the file is
  // already open. This alters the fixture's media and so comes last.
  media.streams[0]->codecpar->codec_id = AV_CODEC_ID_VP8;
  EXPECT_LT(open(out), 0);
  EXPECT_TRUE(log.Contains("writer header error:"));
}

TEST_F(MuxerTest, AnOutputIsOpenedOnceUntilClosed) {
  const std::string file = dir / "file.bin", other = dir / "other.bin";
  const auto first = std::make_shared<MemorySink>(), second = std::make_shared<MemorySink>();
  const auto write = [](MuxOutput& output, const std::string& bytes) {
    avio_write(output.io(), reinterpret_cast<const uint8_t*>(bytes.data()), std::ssize(bytes));
  };
  const auto refuses_another = [&](MuxOutput& output) {
    const AVIOContext* io = output.io();
    const bool refused = output.OpenSink(second) == AVERROR(EINVAL) &&
                         output.OpenUrl(other.c_str(), {}, {}) == AVERROR(EINVAL);
    // The current context must survive the refusal, and the other file must not appear, which
    // shows that the refusal comes before anything is opened.
    return refused && output.io() == io && !std::filesystem::exists(other);
  };
  const auto count = [](void*, uint8_t*, int size) { return size; };
  EXPECT_EQ(NewWriteContext(0, nullptr, count, nullptr), nullptr);
  EXPECT_EQ(NewWriteContext(-1, nullptr, count, nullptr), nullptr);
  MuxOutput output;
  EXPECT_EQ(output.OpenUrl(nullptr, {}, {}), AVERROR(EINVAL));
  ASSERT_EQ(output.OpenSink(first), 0);
  write(output, "12345");
  EXPECT_TRUE(refuses_another(output));
  // The bytes may sit in the AVIOContext's buffer until Close flushes them, so contents are
  // compared only afterwards.
  EXPECT_EQ(output.Close(), 0);
  EXPECT_EQ(first->bytes, "12345");

  // Once closed, the same object can be opened again, even on another kind of target.
  ASSERT_EQ(output.OpenUrl(file.c_str(), {}, {}), 0);
  write(output, "abc");
  EXPECT_TRUE(refuses_another(output));
  EXPECT_EQ(output.Close(), 0);
  EXPECT_EQ(support::ReadFile(file), "abc");
  EXPECT_EQ(second->bytes, "");
}

// A writer on `out` with the streams of `media`, in the muxer's own choice of class.
struct DirectWriter {
  DirectWriter(const std::string& format, const std::string& out, const Media& media)
      : context(NewContext(format, out)) {
    for (const StreamPtr& source : media.streams) {
      const StreamPtr stream = NewAVStream(context);
      avcodec_parameters_copy(stream->codecpar, source->codecpar);
      stream->time_base = source->time_base;
    }
    EXPECT_EQ(output.OpenUrl(out.c_str(), {}, {}), 0);
    // The output must be open before the writer is made and the header written, since FFmpeg
    // writes through pb.
    context->pb = output.io();
    const auto mode = MovModeOf(*context);
    writer = mode ? std::make_unique<MovWriter>(*context, *mode)
                  : std::make_unique<ContainerWriter>(*context);
  }
  // Runs before the members are destroyed. The output goes before the context, which would
  // otherwise keep a pointer to a freed AVIOContext.
  ~DirectWriter() { context->pb = nullptr; }

  // Every call but the header's.
  bool RefusesEverything(const PacketPtr& sample) const {
    const PacketPtr packet = ClonePacket(sample);
    // The chain stops at the first call that is not refused, so the later ones are then not made.
    return writer->Write(*packet) == AVERROR(EINVAL) &&
           writer->WriteInterleaved(*packet) == AVERROR(EINVAL) &&
           writer->EndFragment() == AVERROR(EINVAL) && writer->WriteTrailer() == AVERROR(EINVAL);
  }

  // The order matters: the writer is built on a reference to the context, so it is declared last
  // and destroyed first.
  FormatContextPtr context;
  MuxOutput output;
  std::unique_ptr<ContainerWriter> writer;
};

// FFmpeg would crash on a packet before the header, on a second trailer, or on anything after a
// header that failed.
TEST_F(MuxerTest, ContainerWritersRefuseCallsOutOfOrder) {
  const PacketPtr& sample = media.packets[0];
  for (const char* format : {"mpegts", "mp4"}) {
    SCOPED_TRACE(format);
    DirectWriter direct(format, out, media);
    EXPECT_TRUE(direct.RefusesEverything(sample));
    ASSERT_GE(direct.writer->WriteHeader({}), 0);
    EXPECT_EQ(direct.writer->WriteHeader({}), AVERROR(EINVAL));
    for (const PacketPtr& source : media.packets) {
      const PacketPtr packet = ClonePacket(source);
      const int index = packet->stream_index;
      // The header may change a stream's time base, so packets are rescaled only after it. MPEG-TS
      // uses 1/90000, where a time of 512 in 1/12800 becomes 3600.
      av_packet_rescale_ts(packet.get(), media.streams[index]->time_base,
                           direct.context->streams[index]->time_base);
      ASSERT_EQ(direct.writer->WriteInterleaved(*packet), 0);
    }
    EXPECT_EQ(direct.writer->WriteTrailer(), 0);
    EXPECT_TRUE(direct.RefusesEverything(sample));
    EXPECT_EQ(direct.writer->WriteHeader({}), AVERROR(EINVAL));
    EXPECT_EQ(direct.output.Close(), 0);
    EXPECT_TRUE(support::ReadFile(out) ==
                support::ReadFile(Mux(media, NewContext(format, dir / "muxed"))));
  }

  media.streams[0]->codecpar->codec_id = AV_CODEC_ID_VP8;
  DirectWriter failed("mp4", out, media);
  EXPECT_LT(failed.writer->WriteHeader({}), 0);
  // A failed header uses up the writer just as a successful one does; it cannot be retried.
  EXPECT_EQ(failed.writer->WriteHeader({}), AVERROR(EINVAL));
  EXPECT_TRUE(failed.RefusesEverything(sample));
}

TEST_F(MuxerTest, InterruptStopsOutput) {
  Muxer muxer(NewContext("mp4", out));
  AddStreams(muxer, media);
  ASSERT_EQ(muxer.Open(), 0);
  WriteAll(muxer);
  // Joined at once, so the interrupt is complete before Close starts and Close has to report it.
  std::jthread([&] { muxer.Interrupt(); }).join();
  EXPECT_EQ(muxer.Close(), AVERROR_EXIT);
}

TEST_F(MuxerTest, InterruptEndsTheWaitForTheReaderOfAFifo) {
  const std::string fifo = support::MakeFifo(dir / "fifo");
  Muxer muxer(NewContext("mpegts", fifo));
  AddStreams(muxer, media);
  std::atomic<bool> opening = false;
  auto opened = std::async(std::launch::async, [&] {
    // Opening a FIFO for writing blocks until a reader comes. The flag is set just before, so the
    // interrupt may land before or during the wait, and Open must return AVERROR_EXIT either way.
    opening = true;
    return muxer.Open();
  });
  ASSERT_TRUE(support::WaitFor([&] { return opening.load(); }));
  muxer.Interrupt();
  const bool ended = opened.wait_for(support::kDeadline) == std::future_status::ready;
  if (!ended) {
    // A reader that takes everything ends the wait, so that the test can end.
    std::jthread reader([&] { support::ReadFile(fifo); });
    opened.wait();
    // The reader sees the end of the FIFO only when the write end closes, so this must come before
    // the thread is joined at the end of the block.
    muxer.Close();
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(opened.get(), AVERROR_EXIT);
  EXPECT_EQ(muxer.Close(), 0);
}

TEST_F(MuxerTest, AFifoGetsTheSameBytesAsAFile) {
  const std::string options = "movflags=frag_keyframe+empty_moov";
  const std::string fifo = support::MakeFifo(dir / "fifo");
  const size_t descriptors = OpenDescriptors();
  // The reader needs its own thread, since each end of a FIFO waits for the other to open.
  auto read = std::async(std::launch::async, [&] { return support::ReadFile(fifo); });
  Mux(media, NewContext("mp4", fifo, options));
  EXPECT_TRUE(read.get() == support::ReadFile(Mux(media, NewContext("mp4", out, options))));
  // Counted after read.get(), when the reader has closed its end too.
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A library may not end the program, nor change how it takes signals, for a reader that left.
TEST_F(MuxerTest, AFifoWhoseReaderLeftFailsTheOutputAndTheProgramGoesOn) {
  // These are preconditions. If SIGPIPE were already ignored or blocked, the test would pass
  // without proving anything.
  struct sigaction disposition = {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &disposition), 0);
  ASSERT_EQ(disposition.sa_handler, SIG_DFL);
  sigset_t mask;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  ASSERT_FALSE(sigismember(&mask, SIGPIPE));

  const std::string fifo = support::MakeFifo(dir / "fifo");
  Muxer muxer(NewContext("mpegts", fifo));
  AddStreams(muxer, media);
  // O_NONBLOCK lets the read end open with no writer present, and the muxer then finds a reader
  // and does not wait.
  chisel::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ASSERT_EQ(muxer.Open(), 0);
  reader.Close();
  // Results are ignored because buffering decides which write first meets the broken pipe. Close
  // has to report it in any case.
  for (const PacketPtr& packet : media.packets) Write(muxer, media, packet);
  EXPECT_EQ(muxer.Close(), AVERROR(EPIPE));

  sigset_t pending, after;
  ASSERT_EQ(sigpending(&pending), 0);
  // A signal that was blocked during the write but not consumed would still be pending here, and
  // would strike once unblocked.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_FALSE(sigismember(&after, SIGPIPE));
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &disposition), 0);
  EXPECT_EQ(disposition.sa_handler, SIG_DFL);
}

// FFmpeg's "pipe:" protocol names a descriptor of the caller's, which stays open and the caller's.
// Its reader's going fails the output as a FIFO's does, and ends no program.
TEST_F(MuxerTest, APipeOfTheCallersGetsTheBytesOfAFileAndItsReaderMayLeave) {
  const std::string options = "movflags=frag_keyframe+empty_moov";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  chisel::UniqueFd reader(ends[0]), writer(ends[1]);
  const std::string url = "pipe:" + std::to_string(writer.get());
  auto read = std::async(std::launch::async, [&] {
    std::string bytes;
    char chunk[65536];
    for (ssize_t count; (count = ::read(reader.get(), chunk, sizeof chunk)) > 0;) {
      bytes.append(chunk, count);
    }
    return bytes;
  });
  // Counted with both pipe ends open and the reader thread only reading, so a change can come only
  // from the muxer.
  const size_t descriptors = OpenDescriptors();
  Mux(media, NewContext("mp4", url, options));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_NE(fcntl(writer.get(), F_GETFD), -1) << "the caller's descriptor was closed";
  // The reading loop ends when no write end is left. Without this, read.get() would wait forever.
  writer.Close();
  EXPECT_TRUE(read.get() == support::ReadFile(Mux(media, NewContext("mp4", out, options))));

  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  reader = chisel::UniqueFd(ends[0]);
  writer = chisel::UniqueFd(ends[1]);
  Muxer muxer(NewContext("mpegts", "pipe:" + std::to_string(writer.get())));
  AddStreams(muxer, media);
  ASSERT_EQ(muxer.Open(), 0);
  reader.Close();
  for (const PacketPtr& packet : media.packets) Write(muxer, media, packet);
  EXPECT_EQ(muxer.Close(), AVERROR(EPIPE));
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(MuxerTest, CloseReportsAFullDisk) {
  for (const bool panorama : {false, true}) {
    const auto sink = std::make_shared<MemorySink>();
    const auto prepare = panorama ? MarkPanorama : nullptr;
    // One byte short of the whole file. WriteAll still expects each packet to succeed, so the
    // shortage has to surface in Close.
    sink->capacity = support::ReadFile(Mux(media, NewContext("mp4", out), prepare)).size() - 1;
    Muxer muxer(NewContext("mp4", out));
    AddStreams(muxer, media);
    if (panorama) MarkPanorama(muxer);
    ASSERT_EQ(muxer.Open(sink), 0);
    WriteAll(muxer);
    EXPECT_EQ(muxer.Close(), AVERROR(ENOSPC));
  }
}

TEST_F(MuxerTest, AppleModeWritesAudioInBursts) {
  Mux(media, NewContext("mov", out), &Muxer::set_apple_spec);
  // The thirtieth packet of 1024 samples is the first to start 600 ms after the first.
  using testing::_;
  using testing::Pair;
  // At 48 kHz the packet 28 places after the first starts at 597.3 ms and the one after it at
  // 618.7 ms, so the burst holds 30. The other 18 of the 48 do not span 600 ms and come out at the
  // end.
  EXPECT_THAT(Runs(out), ElementsAre(Pair('v', _), Pair('a', 30), Pair('v', _), Pair('a', 18)));
}

TEST_F(MuxerTest, CloseReportsCachedAudioThatCouldNotBeWritten) {
  Muxer muxer(NewContext("mov", out));
  AddStreams(muxer, media);
  muxer.set_apple_spec();
  ASSERT_EQ(muxer.Open(), 0);
  const PacketPtr audio = *std::ranges::find(media.packets, 1, &AVPacket::stream_index);
  ASSERT_EQ(Write(muxer, media, audio), 0);
  // The write succeeds because the packet is only cached in this mode. The repeated time is
  // rejected when Close writes the cache out, so Close must pass that error on.
  ASSERT_EQ(Write(muxer, media, audio), 0);  // Its time does not advance.
  EXPECT_EQ(muxer.Close(), AVERROR(EINVAL));
}

}  // namespace
}  // namespace tvq::test
