/*
 * Builds blocks of gyro samples in memory, parses them with GyroDataParser and checks the cursor,
 * the start time, the mock data and the text dumps. Samples packs the bytes, Parsed makes a parser
 * from them, and RemainingTimes drains its cursor, so a test has to seek before it can read the
 * same samples again. Most checks cover both sample forms, raw 16-bit words and doubles. The
 * scaling test compares the dump with a numpy calculation in a separate Python process.
 */
#include "metadata/gyro/gyro_data_parser.h"

#include <gmock/gmock.h>

#include "helpers.h"
#include "metadata/serializer/pb_serializer.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace extra_info {
namespace {

using ::testing::ElementsAre;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Samples at these times, then a partial one.
std::string Samples(bool raw, std::initializer_list<int64_t> times) {
  std::string bytes;
  for (const int64_t time : times) {
    bytes += Pack(time) + (raw ? Pack<uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t>(
                                     0, 0x8000, 0xFFFF, 0, 0x8000, 0xFFFF)
                               : Pack(0.1, 2.0, 3.0, -4.0, 5.0, 6.0));
  }
  // A raw sample takes 8 + 6 * 2 = 20 bytes and the other form 8 + 6 * 8 = 56, so these seven
  // bytes complete neither.
  return bytes + "partial";
}

GyroDataParser Parsed(bool raw, std::initializer_list<int64_t> times) {
  GyroDataParser parser(raw, 0);
  // Holds for an empty list too: a block with nothing but the partial sample still parses.
  EXPECT_TRUE(parser.Parse(Bytes(Samples(raw, times))));
  return parser;
}

// Asks for both forms; only the parser's own may answer.
std::vector<int64_t> RemainingTimes(GyroDataParser& parser) {
  std::vector<int64_t> times;
  for (GyroSample sample; parser.NextGyroData(sample);) times.push_back(sample.timestamp);
  for (RawGyroSample sample; parser.NextRawGyroData(sample);) times.push_back(sample.timestamp);
  return times;
}

TEST(GyroDataParser, CursorReadsAndSeeksWholeSamples) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    GyroDataParser parser = Parsed(raw, {10, 20, 30});
    EXPECT_EQ(parser.StartTimestamp(), 10);
    EXPECT_EQ(parser.GyroDataType(), -1);
    EXPECT_THAT(RemainingTimes(parser), ElementsAre(10, 20, 30));
    // Running off the end leaves the time of the last sample read.
    EXPECT_EQ(parser.CurrentTimestamp(), 30);

    ASSERT_TRUE(parser.SeekToIndex(1));
    // Seeks that fail must not move the cursor, which stays on index 1, time 20.
    EXPECT_FALSE(parser.SeekToIndex(3));
    EXPECT_FALSE(parser.SeekToTimestamp(31));
    EXPECT_EQ(parser.CurrentTimestamp(), 20);
    EXPECT_THAT(RemainingTimes(parser), ElementsAre(20, 30));

    // A seek goes to the first sample at or after the time, but the current time becomes the one
    // asked for: 11 reports 11 and then reads 20.
    for (const auto& [time, first] : {std::pair{5, 10}, {11, 20}, {30, 30}}) {
      ASSERT_TRUE(parser.SeekToTimestamp(time));
      EXPECT_EQ(parser.CurrentTimestamp(), time);
      EXPECT_EQ(RemainingTimes(parser).at(0), first);
    }
    // As an unsigned number -1 lies behind 30, so the raw seek fails; as a signed one it lies
    // before 10.
    EXPECT_EQ(parser.SeekToTimestamp(-1), !raw) << "only raw time stamps are unsigned";
    EXPECT_EQ(parser.SeekToTimestamp(UINT64_MAX), !raw);
    // The raw cursor is still at the end, where the loop above left it, since both seeks failed.
    EXPECT_EQ(RemainingTimes(parser).size(), raw ? 0u : 3u);
    EXPECT_FALSE(Parsed(raw, {}).SeekToTimestamp(0));
  }
}

TEST(GyroDataParser, StartTimeComesFromTheCallerOrTheWrapper) {
  GyroDataParser bare(false, 7);
  ASSERT_TRUE(bare.Parse(Bytes(Samples(false, {10}))));
  // A start time other than 0 wins over the first sample's 10; Parsed passes 0 and gets the
  // sample's time.
  EXPECT_EQ(bare.StartTimestamp(), 7);

  support::WireMessage block;
  block.Varint(1, -8).Varint(4, 3).Bytes(7, Samples(true, {10, 20}));
  GyroDataParser wrapped(std::make_shared<CppPbSerializer>(), true);
  ASSERT_TRUE(wrapped.Parse(Bytes(support::WireMessage().Message(1, block).str())));
  // The tag of field 1 and a length of five with no bytes behind it. The failed parse must keep
  // the values of the one before.
  EXPECT_FALSE(wrapped.Parse(Bytes("\x0A\x05")));
  EXPECT_EQ(wrapped.StartTimestamp(), -8);
  EXPECT_EQ(wrapped.GyroDataType(), 3);
  EXPECT_THAT(RemainingTimes(wrapped), ElementsAre(10, 20));
}

TEST(GyroDataParser, MockRepeatsTheRunShiftedInTime) {
  const struct {
    uint64_t count;
    int64_t last_start;
    std::vector<int64_t> times;
  } cases[] = {
      {0, 10, {}},
      {2, 10, {10, 12}},
      {6, 17, {10, 12, 14, 17, 19, 21}},
      {7, 24, {10, 12, 14, 17, 19, 21, 24}},
  };
  for (const auto& c : cases) {
    GyroDataParser parser = Parsed(false, {10, 12, 14});
    // Each repeat starts 7 after the last one, and the result is the start of the last run begun:
    // 7 samples are two whole runs and one sample at 24, while 6 end with the run at 17.
    EXPECT_EQ(parser.MockGyroData(c.count), c.last_start);
    EXPECT_EQ(RemainingTimes(parser), c.times);
  }

  const support::LogCapture log;
  for (GyroDataParser parser : {Parsed(false, {}), Parsed(true, {10})}) {
    const std::vector<uint8_t> before = parser.Data();
    EXPECT_EQ(parser.MockGyroData(5), 0);
    EXPECT_EQ(parser.Data(), before);
  }
  // Counts whose bytes no vector can hold, the first also wrapping when multiplied by the size,
  // and one that a vector could hold but no machine of today.
  for (const uint64_t count :
       {UINT64_MAX, std::vector<GyroSample>().max_size() + 1, uint64_t{1} << 50}) {
    GyroDataParser parser = Parsed(false, {10, 12, 14});
    const std::vector<uint8_t> before = parser.Data();
    EXPECT_EQ(parser.MockGyroData(count), 0);
    EXPECT_EQ(parser.Data(), before);
  }
  EXPECT_TRUE(log.Contains("GyroDataParser not support MockGyroData except 500hz gyro data"));
}

TEST(GyroDataParser, DumpsOneLinePerWholeSample) {
  const support::TempDir dir;
  const std::string path = dir / "dump";
  Parsed(true, {5}).Dump(path);
  EXPECT_EQ(support::ReadFile(path), "5_0_32768_65535_0_32768_65535\n");
  // With the default ranges, 0 becomes -1 * 8, 32768 becomes 0 and 65535 becomes 0.999969482421875
  // * 8. The last three numbers are scaled by 2000 degrees and turned to radians.
  Parsed(true, {5}).DumpScaled(path);
  EXPECT_EQ(support::ReadFile(path),
            "5_-8_0_7.999755859375_-34.906585039886586_0_34.905519775450557\n");
  // Doubles are written as they are, with 17 digits, and the time keeps its sign.
  Parsed(false, {-5}).DumpScaled(path);
  EXPECT_EQ(support::ReadFile(path), "-5_0.10000000000000001_2_3_-4_5_6\n");
}

TEST(GyroDataParser, ScalesAsNumpyDoes) {
  const std::string samples = support::RandomBytes(100 * sizeof(RawGyroSample));
  GyroDataParser parser(true, 0);
  ASSERT_TRUE(parser.Parse(Bytes(samples)));
  parser.SetAccRange(32);
  parser.SetGyroRange(500);
  const support::TempDir dir;
  parser.DumpScaled(dir / "dump");

  // The script reads a sample as ten 16-bit words and skips the four of the time. Errors are
  // relative, except where the expected value is zero and a division would fail.
  const std::string largest_error = support::RunPython(R"(
import sys, numpy as np
raw = np.frombuffer(sys.stdin.buffer.read(), '<u2').reshape(-1, 10)[:, 4:] / 32768 - 1
expected = np.hstack([raw[:, :3] * 32, np.radians(raw[:, 3:] * 500)])
scaled = np.loadtxt(sys.argv[1], delimiter='_')[:, 1:]
zero = expected == 0
print(max(np.abs(scaled[~zero] / expected[~zero] - 1).max(), np.abs(scaled[zero]).max(initial=0)))
)",
                                                       {dir / "dump"}, samples);
  EXPECT_LT(support::ParseNumbers(largest_error).at(0), 1e-12);
}

}  // namespace
}  // namespace extra_info
