#include <atomic>

#include "helpers.h"
#include "media/iosource/buffered/buffered_io_source.h"
#include "media/iosource/buffered/circle_buffer.h"
#include "support/wait.h"

namespace tvq {
namespace {

// A file in memory that counts its seeks, and fails where it is told to.
struct ScriptedSource final : IOSource {
  static constexpr int64_t kBadTarget = 4000;     // Fails.
  static constexpr int64_t kMissedTarget = 4500;  // Lands a byte further.

  ScriptedSource() : IOSource(0) {}
  bool IsSeekable() override { return true; }
  bool IsWritable() override { return false; }
  int Write(const uint8_t*, int) override { return -1; }
  void Interrupt() override {}

  int Read(uint8_t* buffer, int size) override {
    if (position >= readable) return readable < file.size() ? AVERROR(EPIPE) : AVERROR_EOF;
    const size_t count = std::min<size_t>(size, readable - position);
    position += file.copy(reinterpret_cast<char*>(buffer), count, position);
    return static_cast<int>(count);
  }

  int64_t Seek(int64_t offset, int whence) override {
    if (whence == AVSEEK_SIZE) return std::ssize(file);
    ++seeks;
    if (offset == kBadTarget) return AVERROR(EACCES);
    position = offset + (offset == kMissedTarget ? 1 : 0);
    return static_cast<int64_t>(position);
  }

  const std::string file = support::RandomBytes(5000);
  size_t readable = file.size();
  size_t position = 0;
  std::atomic<int> seeks = 0;
};

class BufferedSourceTest : public testing::Test {
 protected:
  BufferedIOSource Open(bool read_partial) { return {inner_, 1000, 100, read_partial}; }
  static bool FillsTo(IOSource& source, int64_t bytes) {
    return support::WaitFor([&] { return source.GetSourceInfo().buffered_bytes == bytes; });
  }

  const std::shared_ptr<ScriptedSource> inner_ = std::make_shared<ScriptedSource>();
  const std::string& file_ = inner_->file;
};

TEST_F(BufferedSourceTest, SeeksInsideTheRingCostNoInnerSeek) {
  BufferedIOSource source = Open(true);
  ASSERT_TRUE(FillsTo(source, 899));
  EXPECT_DOUBLE_EQ(source.GetSourceInfo().buffered_percent, 899 * 100.0 / 900);
  EXPECT_TRUE(DeliversAt(source, file_, 898, 602));
  ASSERT_TRUE(FillsTo(source, 899));
  EXPECT_TRUE(DeliversAt(source, file_, 1400, 100));
  EXPECT_EQ(inner_->seeks, 0);

  EXPECT_TRUE(DeliversAt(source, file_, 1399, 50));
  EXPECT_TRUE(DeliversAt(source, file_, 1399, 50));
  EXPECT_EQ(inner_->seeks, 1);
  EXPECT_TRUE(DeliversAt(source, file_, 1398, 50));
  EXPECT_EQ(inner_->seeks, 2);
  EXPECT_EQ(source.Seek(0, 3), -1);
}

TEST_F(BufferedSourceTest, AFullReadReportsTheEndAsZero) {
  BufferedIOSource source = Open(false);
  EXPECT_EQ(ReadOnce(source, 4990), 4990);
  EXPECT_EQ(ReadOnce(source), 10);
  EXPECT_EQ(ReadOnce(source), 0);
  EXPECT_EQ(source.GetSourceInfo().buffered_percent, 100.0);
  EXPECT_EQ(source.Seek(0, SEEK_END), 5000);
  EXPECT_EQ(inner_->seeks, 0);
}

TEST_F(BufferedSourceTest, AFailedSeekDeliversNothingUntilTheNextSeek) {
  BufferedIOSource source = Open(true);
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(source.Seek(ScriptedSource::kBadTarget, SEEK_SET), AVERROR(EACCES));
    ASSERT_EQ(ReadOnce(source), AVERROR(EACCES));
    ASSERT_EQ(source.Seek(ScriptedSource::kMissedTarget, SEEK_SET), AVERROR(EIO));
    ASSERT_EQ(ReadOnce(source), AVERROR(EIO));
    ASSERT_TRUE(DeliversAt(source, file_, 2000, 100));
  }
}

TEST_F(BufferedSourceTest, AReadErrorComesAfterTheBufferedBytesAndStays) {
  inner_->readable = 500;
  BufferedIOSource source = Open(true);
  ASSERT_TRUE(support::WaitFor([&] { return source.GetLastError() == AVERROR(EPIPE); }));
  EXPECT_EQ(source.Seek(3000, SEEK_SET), AVERROR(EPIPE));
  EXPECT_TRUE(DeliversAt(source, file_, 100, 400));
  EXPECT_EQ(ReadOnce(source), AVERROR(EPIPE));
  EXPECT_EQ(source.GetSourceInfo().buffered_bytes, -1);
}

// Sizes that the ring cannot hold are refused by each call, and the inner source is never used.
TEST_F(BufferedSourceTest, RefusesSizesThatTheRingCannotHold) {
  const struct {
    int buffer_size;
    int back_size;
  } refused[] = {{65536, 65536}, {65536, 65535}, {32768, 40000}, {1, 1},
                 {1, 0},         {0, 0},         {-1, 0},        {1024, -1}};
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.buffer_size << ", " << c.back_size);
    BufferedIOSource source(inner_, c.buffer_size, c.back_size, /*read_partial=*/false);
    EXPECT_EQ(ReadOnce(source), AVERROR(EINVAL));
    EXPECT_EQ(source.Seek(10, SEEK_SET), AVERROR(EINVAL));
    EXPECT_EQ(source.Seek(0, AVSEEK_SIZE), AVERROR(EINVAL));
    EXPECT_EQ(source.GetSize(), AVERROR(EINVAL));
    EXPECT_FALSE(source.IsSeekable());
    EXPECT_EQ(source.GetLastError(), AVERROR(EINVAL));
  }
  EXPECT_EQ(inner_->position, 0u);
  EXPECT_EQ(inner_->seeks, 0);
  EXPECT_EQ(ReadOnce(*std::make_shared<BufferedIOSource>(nullptr, 1000, 100, true)),
            AVERROR(EINVAL));
}

TEST(CircleBuffer, MovesNoByteItCannot) {
  CircleBuffer none(8, 8);
  EXPECT_EQ(none.capacity(), 0);
  EXPECT_EQ(none.Write(Bytes("abc").data(), 3), 0);
  EXPECT_EQ(none.Read(nullptr, 3), 0);
  // Writing stops one byte short of the back-read bytes, so one more would leave none to fill.
  EXPECT_EQ(CircleBuffer(8, 7).capacity(), 0);
  CircleBuffer tightest(8, 6);
  EXPECT_EQ(tightest.Write(Bytes("ab").data(), 2), 1);

  CircleBuffer ring(8, 2);
  EXPECT_EQ(ring.Write(nullptr, 2), 0);
  EXPECT_EQ(ring.ReadableBytes(), 0);
  EXPECT_EQ(ring.Write(Bytes("abcdefgh").data(), 8), 5);
  EXPECT_EQ(ring.Write(Bytes("x").data(), -1), 0);
  std::string read(8, '\0');
  EXPECT_EQ(ring.Read(Writable(read), -1), 0);
  EXPECT_EQ(ring.Read(Writable(read), 4), 4);
  EXPECT_FALSE(ring.ReadPosBack(0));
  EXPECT_FALSE(ring.ReadPosBack(-1));
  EXPECT_FALSE(ring.ReadPosBack(5));
  EXPECT_EQ(ring.ReadableBytes(), 1);
  EXPECT_TRUE(ring.ReadPosBack(3));
  EXPECT_EQ(ring.Read(Writable(read), 8), 4);
  EXPECT_EQ(read.substr(0, 4), "bcde");
}

}  // namespace
}  // namespace tvq
