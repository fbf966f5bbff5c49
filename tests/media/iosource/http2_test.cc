/*
 * Checks an HTTP/2 input source, and the transfer service that carries its streams, against a test
 * server. A test opens a source, seeks and reads through it, and compares the bytes with the
 * served ones; the requests that the server recorded then show what was asked for. Some tests call
 * the service directly with stream ids, or use the shared service in place of the fixture's.
 */
#include <future>
#include <set>

#include "helpers.h"
#include "media/iosource/http2/http2_io.h"
#include "media/iosource/http2/trace.h"
#include "support/http2_front.h"

namespace tvq {
namespace {

using testing::ElementsAre;

// The front is built from the server and the certificate, so both must be declared before it.
class Http2Test : public testing::Test {
 protected:
  Http2Test() { server_.Serve("/file", file_); }
  Http2IO Open() { return {service_, front_.TlsUrl("/file"), false, kNoNetworkId}; }

  const std::string file_ = support::RandomBytes(1'000'000);
  TrustedCertificate certificate_;
  support::HttpServer server_;
  support::Http2Front front_{server_, certificate_};
  std::shared_ptr<Http2TransferService> service_ = Http2TransferService::Create(kNoNetworkId);
};

TEST_F(Http2Test, StreamsShareOneConnectionAndAnIdleOneHoldsNoneUp) {
  Http2IO idle = Open();
  ASSERT_TRUE(Delivers(idle, file_, 0, 10));
  std::vector<std::future<void>> readers;
  for (int i = 1; i <= 4; ++i) {
    readers.push_back(std::async(std::launch::async, [this, i] {
      Http2IO source = Open();
      EXPECT_TRUE(DeliversAt(source, file_, i * 200'000, 100'000));
      EXPECT_TRUE(DeliversAt(source, file_, 0));
    }));
  }
  // Destroying a future from std::async waits for its task, so every reader has finished before
  // the idle stream is read on.
  readers.clear();
  EXPECT_TRUE(Delivers(idle, file_, 10));

  std::set<std::string> connections;
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.Header("x-protocol"), "HTTP/2.0");
    connections.insert(request.Header("x-connection"));
  }
  // One request comes from the idle source and three from each of the four readers, for the
  // opening, the far seek and the return to 0: 1 + 4 * 3 = 13.
  EXPECT_EQ(server_.requests().size(), 13u);
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(Http2Test, OnlyFarAndBackwardSeeksAskAgain) {
  Http2IO source = Open();
  EXPECT_TRUE(DeliversAt(source, file_, 4095, 5));
  EXPECT_TRUE(DeliversAt(source, file_, 4100 + 4096, 4));
  EXPECT_TRUE(DeliversAt(source, file_, 8199, 1));
  EXPECT_EQ(source.Seek(1, SEEK_END), -1);
  EXPECT_EQ(source.Seek(-1, SEEK_SET), -1);
  EXPECT_EQ(source.Seek(0, 3), -1);
  EXPECT_TRUE(Delivers(source, file_, 8200, 10));
  EXPECT_EQ(source.Seek(0, SEEK_END), 1'000'000);
  EXPECT_EQ(ReadOnce(source), AVERROR_EOF);
  // The seek to 4095 is served from the open stream, but the one from 4100 to 8196 skips 4096
  // bytes and makes a new request. Going back from 8200 to 8199 makes the third. The refused seeks
  // and the seek to the end add none.
  EXPECT_THAT(RequestedRanges(server_), ElementsAre("", "bytes=8196-", "bytes=8199-"));
}

TEST_F(Http2Test, AFileWithoutALengthCanBeReadButNotSought) {
  server_.SetFaults({.omit_length = true});
  Http2IO source = Open();
  EXPECT_EQ(source.GetSize(), -1);
  EXPECT_EQ(source.Seek(0, SEEK_SET), -1);
  EXPECT_TRUE(Delivers(source, file_, 0));
}

TEST_F(Http2Test, RefusesARedirectAndAnUntrustedServer) {
  server_.Redirect("/detour", "/file");
  Http2IO redirected(service_, front_.ClearUrl("/detour"), true, kNoNetworkId);
  EXPECT_EQ(ReadOnce(redirected), -1);

  SetTrustedCertificateFile("");
  Http2IO untrusting = Open();
  // The error is below -1, which sets it apart from the -1 of a file without a length.
  EXPECT_LT(untrusting.GetSize(), -1);
  EXPECT_EQ(ReadOnce(untrusting), -1);
}

TEST_F(Http2Test, ASourceKeepsTheSharedServiceAlive) {
  Http2IO source(front_.TlsUrl("/file"), true);
  EXPECT_TRUE(Delivers(source, file_, 0, 10));
  Http2TransferService::DestroyShared();
  EXPECT_TRUE(DeliversAt(source, file_, 900'000));

  const auto next = Http2TransferService::GetShared();
  Http2TransferService::DestroyShared();
  // The interrupt names a stream that is not open yet. It must be remembered, so that the stream
  // which then gets id 0 ends its read with AVERROR_EXIT.
  next->InterruptStream(0);
  ASSERT_EQ(next->NewStream(front_.TlsUrl("/file")), 0u);
  uint8_t byte;
  EXPECT_EQ(next->ReadStream(0, &byte, 1, true), AVERROR_EXIT);
  next->CloseStream(0);
}

TEST_F(Http2Test, RefusesStreamsThatItDoesNotHave) {
  uint8_t byte;
  for (const uint32_t id : {0u, 7u, Http2TransferService::kNoStream}) {
    EXPECT_EQ(service_->ReadStream(id, &byte, 1, true), AVERROR(EINVAL));
    EXPECT_EQ(service_->SeekStream(id, 0, SEEK_SET), AVERROR(EINVAL));
    EXPECT_EQ(service_->GetStreamFileSize(id), AVERROR(EINVAL));
    service_->ForceEndStream(id);
    service_->CloseStream(id);
  }
  const uint32_t closed = service_->NewStream(front_.TlsUrl("/file"));
  service_->CloseStream(closed);
  EXPECT_EQ(service_->ReadStream(closed, &byte, 1, true), AVERROR(EINVAL));

  service_->Release();
  EXPECT_EQ(service_->NewStream(front_.TlsUrl("/file")), Http2TransferService::kNoStream);
  Http2IO source = Open();
  EXPECT_EQ(ReadOnce(source), AVERROR(EINVAL));
}

TEST_F(Http2Test, TracesOnlyWhatTheMaskAsksFor) {
  const support::LogCapture log;
  Http2TransferService::SetTraceMask(kHttp2TraceInfo);
  Http2IO source = Open();
  EXPECT_TRUE(DeliversAt(source, file_, 5000, 10));
  // The mask is static and would outlast the test, so it is set back to 0 here.
  Http2TransferService::SetTraceMask(0);
  EXPECT_TRUE(log.Contains("seek stream: 0,seek offset: 5000, whence: 0"));
  EXPECT_TRUE(log.Contains(" redirect count: 0 xcache: -1 stream: 0"));
  EXPECT_FALSE(log.Contains("read stream"));
}

}  // namespace
}  // namespace tvq
