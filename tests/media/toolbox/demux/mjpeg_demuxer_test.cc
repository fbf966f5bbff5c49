/*
 * Checks how MJPEG images laid end to end are split into packets, both through MjpegDemuxer itself
 * and through the Demuxer facade that swaps it in on request. The expected packets are the JPEG
 * files from which the fixture builds its stream. The scan that finds the images runs in Open, or
 * with the fast probe in the first later call that needs it. Faults set before the scan therefore
 * test the scan, and those set after it test the reading of single images.
 */
#include "media/toolbox/demux/mjpeg_demuxer.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "media/toolbox/demux/memory_input.h"
#include "media/toolbox/reading.h"
#include "support/log_capture.h"
#include "support/recording.h"

namespace tvq {
namespace {

// Writes twelve JPEG files and joins them into one stream. The bytes, the images and their offsets
// are kept, so that a test can cut or damage the stream at a known place.
class Mjpeg : public testing::Test {
 protected:
  static constexpr int kImageCount = 12;

  Mjpeg() {
    support::MakeRecording(dir_ / "%d.jpg", {.frames = kImageCount, .video = "-c:v mjpeg -q:v 2"});
    for (int i = 1; i <= kImageCount; ++i) {
      // Taken before the image is appended, so it is the offset of the image's first byte. The
      // files are numbered from 1 and the vectors from 0.
      offsets_.push_back(std::ssize(bytes_));
      images_.push_back(support::ReadFile(dir_ / (std::to_string(i) + ".jpg")));
      bytes_ += images_.back();
    }
    support::WriteFile(path_, bytes_);
  }

  static std::vector<std::string> Payloads(const std::vector<PacketPtr>& packets) {
    std::vector<std::string> payloads;
    for (const PacketPtr& packet : packets) payloads.push_back(PayloadOf(packet));
    return payloads;
  }

  static bool HasChanged(const Demuxer& demuxer) {
    // The facade has changed demuxers when the one it holds inside is an MjpegDemuxer.
    return dynamic_cast<MjpegDemuxer*>(demuxer.inner().get()) != nullptr;
  }

  // Must stay ahead of path_, which is built from it, as members are initialized in the order of
  // their declaration.
  const support::TempDir dir_;
  const std::string path_ = dir_ / "a.mjpeg";
  std::string bytes_;
  std::vector<std::string> images_;
  std::vector<int64_t> offsets_;
};

TEST_F(Mjpeg, FacadeChangesOnlyOnRequestAndForBareMjpeg) {
  // A single JPEG counts as a bare stream. A PNG is another codec, and the AVI holds MJPEG inside
  // a container, so both keep the first demuxer.
  const struct {
    std::string path;
    bool enabled;
    bool changes;
  } cases[] = {
      {path_, false, false},
      {path_, true, true},
      {dir_ / "1.jpg", true, true},
      {support::MakeRecording(dir_ / "a.png", {.frames = 1, .video = ""}), true, false},
      {support::MakeRecording(dir_ / "a.avi", {.frames = 2, .video = "-c:v mjpeg"}), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Demuxer demuxer(c.path);
    demuxer.set_enable_mjpeg_demuxer(c.enabled);
    ASSERT_EQ(demuxer.Open(), 0);
    EXPECT_EQ(HasChanged(demuxer), c.changes);
    EXPECT_EQ(av_q2d(demuxer.GetVideoStream()->r_frame_rate), 30);
  }
}

TEST_F(Mjpeg, FacadeHandsItsSettingsToTheDemuxerThatReplacesTheFirst) {
  // Has to exist before the calls to EnableBuffering, because a refusal is logged when the sizes
  // are set.
  const support::LogCapture log;
  Demuxer demuxer(path_);
  demuxer.EnableBuffering(0, 0);
  demuxer.EnableBuffering(4096, 0);
  demuxer.set_enable_mjpeg_demuxer(true);
  ASSERT_EQ(demuxer.Open(), 0);
  ASSERT_TRUE(HasChanged(demuxer));
  EXPECT_TRUE(Payloads(ReadPackets(demuxer)) == images_);

  // The second demuxer reads through the buffer that the facade was asked for. The facade and the
  // first demuxer each refuse the bad sizes; the second never hears of them.
  const std::string text = log.text();
  EXPECT_THAT(text, testing::HasSubstr("enable buffering, buffer size: 4096, back read size: 0"));
  const std::string refusal = "invalid argument, bufferSize:0 backSize:0";
  size_t refusals = 0;
  for (size_t at = text.find(refusal); at != std::string::npos; at = text.find(refusal, at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 2u);
}

TEST_F(Mjpeg, PacketsAreTheImagesAtThirtyASecond) {
  for (const bool lazy_and_buffered : {false, true}) {
    // A limit of 0 lets the scan run through the whole file.
    MjpegDemuxer demuxer(path_, 0);
    demuxer.SetFastProbe(lazy_and_buffered);
    if (lazy_and_buffered) demuxer.EnableBuffering(4096, 0);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    EXPECT_EQ(demuxer.GetDurationMs(), -1);
    const auto packets = ReadPackets(demuxer);
    ASSERT_TRUE(Payloads(packets) == images_);
    const int64_t frame = av_rescale_q(1, {1, 30}, demuxer.GetVideoStream()->time_base);
    // A bare stream has no times, so image i is placed at i frames of 1/30 second, and each image
    // is a key frame.
    for (int i = 0; i < kImageCount; ++i) {
      const AVPacket& p = *packets[i];
      EXPECT_EQ(std::tie(p.pos, p.pts, p.dts, p.duration, p.flags),
                std::tuple(offsets_[i], i * frame, i * frame, frame, AV_PKT_FLAG_KEY));
    }

    // Targets outside the stream are clamped: -2 reaches image 0 and 99 reaches image 11. The
    // first seek starts from the end, since the stream has just been read through.
    for (const auto& [wanted, reached] : {std::pair(5, 5), {-2, 0}, {99, kImageCount - 1}}) {
      ASSERT_EQ(demuxer.Seek(0, wanted * frame, 0), 0);
      PacketPtr packet;
      ASSERT_EQ(demuxer.NextPacket(packet), 0);
      EXPECT_EQ(packet->pts, reached * frame);
      EXPECT_TRUE(PayloadOf(packet) == images_[reached]);
    }
  }
}

TEST_F(Mjpeg, ScanLimitCutsTheLastImage) {
  // The scan ends 700 bytes into the fifth image, so four whole images and a piece of 700 bytes
  // are expected.
  MjpegDemuxer demuxer(path_, offsets_[4] + 700);
  ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
  images_.resize(5);
  images_.back().resize(700);
  EXPECT_TRUE(Payloads(ReadPackets(demuxer)) == images_);
}

TEST_F(Mjpeg, CustomSourceIsReadFromWhereItStoodAndTheUrlNotAtAll) {
  // The bytes in front are no image, so going back to the start of the source would show in the
  // packets. The path names no file and would fail if it were opened.
  const auto input = std::make_shared<MemoryInput>(std::string(1000, 'x') + bytes_);
  input->position = 1000;
  input->end_result = 0;
  Demuxer demuxer(dir_ / "missing.mjpeg");
  demuxer.set_enable_mjpeg_demuxer(true);
  ASSERT_EQ(demuxer.Open(nullptr, input), 0);
  ASSERT_TRUE(HasChanged(demuxer));
  EXPECT_TRUE(Payloads(ReadPackets(demuxer)) == images_);
}

TEST_F(Mjpeg, CustomSourceMustBeSeekable) {
  const auto stream = [&] {
    auto input = std::make_shared<MemoryInput>(bytes_);
    input->seekable = false;
    return input;
  };
  Demuxer facade(path_);
  facade.set_enable_mjpeg_demuxer(true);
  // The facade reports the problem in Open and keeps its first demuxer, while the MjpegDemuxer
  // used directly below opens and fails on the first read or seek.
  EXPECT_EQ(facade.Open(nullptr, stream()), AVERROR(EIO));
  EXPECT_FALSE(HasChanged(facade));

  MjpegDemuxer demuxer(path_, 0);
  ASSERT_EQ(demuxer.Open(nullptr, stream()), 0);
  PacketPtr packet;
  EXPECT_EQ(demuxer.NextPacket(packet), AVERROR(EIO));
  EXPECT_EQ(demuxer.Seek(0, 0, 0), AVERROR(EIO));
}

TEST_F(Mjpeg, FailedScanIsReportedByWhicheverCallRunsIt) {
  for (const bool lazy : {false, true}) {
    const auto input = std::make_shared<MemoryInput>(bytes_);
    // The scan passes eleven images and fails at the start of the last one, so even a seek to the
    // first image has to report the error.
    input->fail_at = offsets_.back();
    MjpegDemuxer demuxer(path_, 0);
    demuxer.SetFastProbe(lazy);
    EXPECT_EQ(demuxer.Open(nullptr, input), lazy ? 0 : AVERROR(ECONNRESET));
    EXPECT_EQ(demuxer.Seek(0, 0, 0), AVERROR(ECONNRESET));
    // The source works again from here on, yet the error stays: a failed scan is remembered and
    // not run again.
    input->fail_at = -1;
    PacketPtr packet;
    EXPECT_EQ(demuxer.NextPacket(packet), AVERROR(ECONNRESET));
  }
}

TEST_F(Mjpeg, ReadErrorCanBeRetriedButATruncatedImageIsFinal) {
  const auto input = std::make_shared<MemoryInput>(bytes_);
  MjpegDemuxer demuxer(path_, 0);
  ASSERT_EQ(demuxer.Open(nullptr, input), 0);
  PacketPtr packet;
  // Set after Open, when the scan has already passed this byte, so only the reading of the first
  // image fails.
  input->fail_at = 500;
  EXPECT_EQ(demuxer.NextPacket(packet), AVERROR(ECONNRESET));
  input->fail_at = -1;
  // The retry has to begin at the start of the image. Going on from byte 500 would give a packet
  // without its head.
  ASSERT_EQ(demuxer.NextPacket(packet), 0);
  EXPECT_TRUE(PayloadOf(packet) == images_[0]);

  input->bytes.resize(offsets_[1] + 500);
  const support::LogCapture log;
  EXPECT_EQ(demuxer.NextPacket(packet), AVERROR_INVALIDDATA);
  EXPECT_TRUE(log.Contains(", got: 500"));
  // The first image is still complete, but once the source has proved shorter than the scan found
  // it, seeks are refused as well.
  EXPECT_EQ(demuxer.Seek(0, 0, 0), AVERROR_INVALIDDATA);
}

TEST_F(Mjpeg, AnImageTheFileNoLongerHoldsIsFinalWhereverTheCut) {
  // The scan has seen every image; a file cut between two of them has lost the later ones.
  for (const int64_t cut : {offsets_[2], offsets_[2] + 500}) {
    SCOPED_TRACE(cut);
    // The round before has shortened the file, so it is written afresh.
    support::WriteFile(path_, bytes_);
    MjpegDemuxer demuxer(path_, 0);
    ASSERT_EQ(demuxer.Open(nullptr, nullptr), 0);
    std::filesystem::resize_file(path_, cut);
    PacketPtr packet;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(demuxer.NextPacket(packet), 0);
      EXPECT_TRUE(PayloadOf(packet) == images_[i]);
    }

    const support::LogCapture log;
    EXPECT_EQ(demuxer.NextPacket(packet), AVERROR_INVALIDDATA);
    EXPECT_TRUE(log.Contains(", got: " + std::to_string(cut - offsets_[2])));
    EXPECT_EQ(demuxer.Seek(0, 0, 0), AVERROR_INVALIDDATA);
    EXPECT_EQ(demuxer.NextPacket(packet), AVERROR_INVALIDDATA);
  }
}

TEST_F(Mjpeg, InterruptAtTheChangeOfDemuxersIsNotLost) {
  Demuxer demuxer(path_);
  demuxer.set_enable_mjpeg_demuxer(true);
  const auto input = std::make_shared<MemoryInput>(bytes_);
  // Runs on the thread that is inside Open. Seeks made before a video stream is known belong to
  // the opening of the first demuxer and are passed over, so the interrupt falls into the change
  // to the second.
  input->after_seek = [&](int whence) {
    if (whence != SEEK_SET || demuxer.GetVideoStream() == nullptr) return;
    demuxer.Interrupt();
    input->interrupted = false;  // Only the demuxer's own memory of it may count.
  };
  EXPECT_EQ(demuxer.Open(nullptr, input), AVERROR_EXIT);
  EXPECT_TRUE(HasChanged(demuxer));
}

}  // namespace
}  // namespace tvq
