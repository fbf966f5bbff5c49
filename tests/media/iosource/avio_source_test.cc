/*
 * Checks AVIOSource on plain files, FIFOs, /dev/full and HTTP servers: when it opens, which errors
 * last and what can end a wait. The interrupt tests share one pattern. A second thread makes the
 * blocking call, the test waits for its flag, interrupts and expects AVERROR_EXIT within the
 * deadline. If the call does not end, the test unblocks the FIFO itself, because the future's
 * destructor would otherwise wait for that thread forever.
 */
#include "media/iosource/avio_source.h"

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "base/unique_fd.h"
#include "helpers.h"
#include "support/wait.h"

namespace tvq {
namespace {

AVIOSource Open(const std::string& uri, int flags = AVIO_FLAG_READ) {
  return AVIOSource(uri, /*read_partial=*/false, flags, kNoNetworkId, /*reconnect=*/false);
}

TEST(AVIOSource, OpensLazilyAndOnce) {
  const support::TempDir dir;
  // Both exist before the file does. `late` still finds it, so construction opens nothing, while
  // `early` has used up its one attempt and keeps answering ENOENT.
  AVIOSource early = Open(dir / "file"), late = Open(dir / "file");
  EXPECT_EQ(late.id(), early.id() + 1);
  EXPECT_EQ(ReadOnce(early), AVERROR(ENOENT));

  support::WriteFile(dir / "file", "0123456789");
  EXPECT_EQ(late.GetSize(), 10);
  EXPECT_EQ(early.GetSize(), AVERROR(ENOENT));
  EXPECT_EQ(early.Seek(0, SEEK_SET), AVERROR(ENOENT));
  EXPECT_FALSE(early.IsSeekable());
}

TEST(AVIOSource, NeitherTheEndNorAFailedSeekNorARefusedReadIsSticky) {
  const support::TempDir dir;
  AVIOSource source = Open(support::WriteFile(dir / "file", "0123456789"));
  EXPECT_EQ(ReadOnce(source), 10);
  EXPECT_EQ(ReadOnce(source), AVERROR_EOF);
  EXPECT_EQ(source.Seek(0, 3), AVERROR(EINVAL));
  EXPECT_EQ(source.Write(Bytes("x").data(), 1), AVERROR(EINVAL));
  // AVSEEK_FORCE is a flag on top of the origin and must not turn it into an unknown one. Three
  // before the end of ten bytes is position 7.
  EXPECT_EQ(source.Seek(-3, SEEK_END | AVSEEK_FORCE), 7);
  EXPECT_EQ(ReadUpTo(source).bytes, "789");

  for (const bool read_partial : {false, true}) {
    AVIOSource again(dir / "file", read_partial, AVIO_FLAG_READ, kNoNetworkId, false);
    EXPECT_EQ(again.Read(nullptr, -1), AVERROR(EINVAL));
    EXPECT_EQ(ReadUpTo(again).bytes, "0123456789");
    // Reaching the end is not kept as an error, and neither is the refused read above.
    EXPECT_EQ(again.GetLastError(), 0);
  }
}

TEST(AVIOSource, ReportsBytesThatDidNotReachTheFile) {
  const support::TempDir dir;
  const std::string large = support::RandomBytes(1 << 20);
  AVIOSource good = Open(dir / "file", AVIO_FLAG_WRITE);
  EXPECT_EQ(good.Write(nullptr, 10), AVERROR(EINVAL));
  EXPECT_EQ(good.Write(Bytes(large).data(), 1 << 20), 1 << 20);
  EXPECT_EQ(good.Close(), 0);
  EXPECT_TRUE(support::ReadFile(dir / "file") == large);
  EXPECT_LT(good.Write(Bytes(large).data(), 1), 0);

  AVIOSource buffered = Open("/dev/full", AVIO_FLAG_WRITE);
  // Every write to /dev/full fails with ENOSPC, but ten bytes fit into the buffer and seem
  // written, so only Close() can report the loss. The megabyte below outgrows the buffer and fails
  // in Write() itself.
  EXPECT_EQ(buffered.Write(Bytes(large).data(), 10), 10);
  EXPECT_EQ(buffered.Close(), AVERROR(ENOSPC));
  EXPECT_EQ(Open("/dev/full", AVIO_FLAG_WRITE).Write(Bytes(large).data(), 1 << 20),
            AVERROR(ENOSPC));
}

// The listing holds a descriptor of its own, which every call counts alike, so only differences
// between two results mean something.
size_t OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

TEST(AVIOSource, AnInterruptEndsTheWaitOfAFifo) {
  const struct {
    const char* writer;
    const char* sent;  // And read before the wait.
  } cases[] = {{nullptr, nullptr}, {"sends nothing", nullptr}, {"pauses", "abc"}};
  for (const auto& c : cases) {
    const bool writer = c.writer != nullptr;
    SCOPED_TRACE(writer ? c.writer : "no writer");
    const support::TempDir dir;
    const std::string fifo = support::MakeFifo(dir / "fifo");
    // Opened to read and write, it is a writer that never waits.
    chisel::UniqueFd silent(writer ? open(fifo.c_str(), O_RDWR) : -1);
    // Also as FFmpeg's file protocol names it.
    AVIOSource source = Open(writer ? "file:" + fifo : fifo);
    if (c.sent != nullptr) {
      const std::string sent = c.sent;
      // Reading these bytes first proves that the source is open, so the interrupt meets a wait in
      // the middle of the data.
      ASSERT_EQ(write(silent.get(), sent.data(), sent.size()), std::ssize(sent));
      ASSERT_EQ(ReadOnce(source, sent.size()), std::ssize(sent));
    }
    std::atomic<bool> reading = false;
    // Declared after `source` and `reading`, which the thread uses, so the future is destroyed
    // first and waits for the thread while both still exist.
    auto result = std::async(std::launch::async, [&] {
      reading = true;
      return ReadOnce(source);
    });
    // The flag goes up just before the read, so the interrupt may come before the wait has begun.
    // The result has to be the same.
    ASSERT_TRUE(support::WaitFor([&] { return reading.load(); }));
    source.Interrupt();
    const bool ended = result.wait_for(support::kDeadline) == std::future_status::ready;
    if (!ended) {
      // A writer that comes and goes ends the wait, so that the test can end.
      silent.Close();
      chisel::UniqueFd(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.get(), AVERROR_EXIT);
  }
}

TEST(AVIOSource, AnInterruptEndsAWriteThatAFifoHasNoRoomFor) {
  const support::TempDir dir;
  const std::string fifo = support::MakeFifo(dir / "fifo");
  // Without a reader, opening the FIFO to write would itself wait. O_NONBLOCK lets this end open
  // at once and keeps the draining reads below from hanging.
  const chisel::UniqueFd idle_reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  AVIOSource sink = Open(fifo, AVIO_FLAG_WRITE);
  // More than the system's pipe buffer holds.
  const std::string bytes = support::RandomBytes(4 << 20);
  std::atomic<bool> writing = false;
  auto result = std::async(std::launch::async, [&] {
    writing = true;
    return sink.Write(reinterpret_cast<const uint8_t*>(bytes.data()), std::ssize(bytes));
  });
  ASSERT_TRUE(support::WaitFor([&] { return writing.load(); }));
  sink.Interrupt();
  const bool ended = result.wait_for(support::kDeadline) == std::future_status::ready;
  // Taking what was written ends the wait, so that the test can end.
  std::string drained(1 << 16, '\0');
  while (!ended && result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    std::ignore = read(idle_reader.get(), drained.data(), drained.size());
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(result.get(), AVERROR_EXIT);
}

// The program takes no SIGPIPE, which would end it.
TEST(AVIOSource, AFifoWhoseReaderLeftFailsTheWrite) {
  const support::TempDir dir;
  const std::string fifo = support::MakeFifo(dir / "fifo");
  chisel::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  AVIOSource sink = Open(fifo, AVIO_FLAG_WRITE);
  const std::string bytes = support::RandomBytes(1 << 20);
  // This write opens the sink while a reader is still there, so that what fails later is the
  // writing and not the opening.
  EXPECT_EQ(sink.Write(Bytes(bytes).data(), 10), 10);
  reader.Close();
  EXPECT_EQ(sink.Write(Bytes(bytes).data(), std::ssize(bytes)), AVERROR(EPIPE));
  // Unlike a refused argument, a broken pipe stays: it is still the last error, and Close()
  // returns it again.
  EXPECT_EQ(sink.GetLastError(), AVERROR(EPIPE));
  EXPECT_EQ(sink.Close(), AVERROR(EPIPE));
}

TEST(AVIOSource, ReadsAFifoToItsEndWhoeverOpensFirst) {
  // More than a pipe holds by default, so the writer cannot finish before the reader has started
  // to take bytes.
  const std::string bytes = support::RandomBytes(300'000);
  for (const bool writer_first : {false, true}) {
    SCOPED_TRACE(writer_first ? "writer first" : "reader first");
    const support::TempDir dir;
    const std::string fifo = support::MakeFifo(dir / "fifo");
    const size_t descriptors = OpenDescriptors();
    ReadOutcome outcome;
    {
      AVIOSource source = Open(fifo);
      std::atomic<bool> writing = false;
      // Destroyed before `source`, so the writer has been joined and has closed its end when the
      // descriptors are counted after this scope.
      std::jthread writer([&] {
        writing = true;
        support::WriteFile(fifo, bytes);
      });
      if (writer_first) {
        EXPECT_TRUE(support::WaitFor([&] { return writing.load(); }));
      }
      outcome = ReadUpTo(source);
      EXPECT_FALSE(source.IsSeekable());
    }
    EXPECT_TRUE(outcome.bytes == bytes);
    EXPECT_EQ(outcome.error, AVERROR_EOF);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST(AVIOSource, ChecksCertificatesAlsoBehindARedirect) {
  const support::Certificate certificate;
  support::HttpServer secure(certificate), plain;
  const std::string url = secure.Serve("/file", "0123456789");
  const std::string detour = plain.Redirect("/detour", url);
  EXPECT_LT(Open(url).GetSize(), 0);
  EXPECT_LT(Open(detour).GetSize(), 0);
  // The connection has to fail during the handshake, before any request is sent. The detour shows
  // that the check also covers an address reached from plain HTTP.
  EXPECT_THAT(secure.requests(), testing::IsEmpty());

  // Given to no source in particular, it applies to those opened from here on.
  SetTrustedCertificateFile(certificate.path());
  EXPECT_EQ(Open(url).GetSize(), 10);
  EXPECT_EQ(Open(detour).GetSize(), 10);
  SetTrustedCertificateFile("");
}

}  // namespace
}  // namespace tvq
