// A large file read through each kind of source, beside pread and the curl tool. The counter
// "peak_growth_mib" is how far the process's memory rose above where it stood before.
#include <fcntl.h>

#include <fstream>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"
#include "media/ffmpeg/network_options.h"
#include "media/iosource/http2/http2_transfer_service.h"
#include "media/iosource/io_source_factory.h"
#include "support/compare.h"
#include "support/http2_front.h"
#include "support/process.h"

namespace {

// Times the reading of one 256 MiB file through an IOSource against pread or the curl tool, and
// reports how far the peak memory rose. A single Site, built on first use and shared by all the
// benchmarks here, offers the same bytes on disk, over HTTP and over HTTP/2. Each benchmark only
// shapes an IOSourceParam and picks a peer; CompareReading does the measuring.
constexpr int64_t kFileSize = 256 << 20;
// Divides the file size evenly into 4096 reads. ReadWithPread relies on that, as it accepts no
// short read at the end.
constexpr int kReadSize = 64 << 10;

// The members are built in the order of their declaration and before the constructor's body, so
// `front` has to stay below the server and certificate it is given.
struct Site {
  Site() {
    tvq::GetLogConfig().min_severity = tvq::ERROR;
    tvq::SetTrustedCertificateFile(certificate.path());
    const std::string block = support::RandomBytes(1 << 20);
    std::string file;
    while (std::ssize(file) < kFileSize) file += block;
    // Written to disk first, because the next line moves the string away.
    support::WriteFile(dir / "file", file);
    server.Serve("/file", std::move(file));
  }

  support::TempDir dir;
  support::Certificate certificate;
  support::HttpServer server;
  support::Http2Front front{server, certificate};
};

Site& GetSite() {
  static Site site;
  return site;
}

void ReadThrough(const tvq::IOSourceParam& param) {
  const tvq::IOSourcePtr source = tvq::IOSourceFactory::Create(param);
  std::vector<uint8_t> buffer(kReadSize);
  int64_t total = 0;
  // Zero and negative results both end the loop; the check of the total then turns an early error
  // into a failure.
  for (int count; (count = source->Read(buffer.data(), kReadSize)) > 0;) total += count;
  CHECK_EQ(total, kFileSize);
}

void ReadWithPread() {
  const chisel::UniqueFd file(open((GetSite().dir / "file").c_str(), O_RDONLY));
  std::vector<uint8_t> buffer(kReadSize);
  for (int64_t at = 0; at < kFileSize; at += kReadSize) {
    CHECK_EQ(pread(file.get(), buffer.data(), kReadSize, at), kReadSize);
  }
}

void ReadWithCurlTool(const std::string& url, const char* protocol) {
  support::CommandOutput({"curl", "--silent", "--fail", protocol, "--cacert",
                          GetSite().certificate.path(), "--output", "/dev/null", url});
}

double PeakResidentMib() {
  std::ifstream status("/proc/self/status");
  // Skips word by word to the label, after which the next word is the peak in kB. Without the
  // label the stream has already failed, `kib` keeps its 0 and the result is 0.
  std::string word;
  while (status >> word && word != "VmHWM:") continue;
  double kib = 0;
  status >> kib;
  return kib / 1024;
}

template <typename Peer>
void CompareReading(benchmark::State& state, const tvq::IOSourceParam& param, Peer peer) {
  std::ofstream("/proc/self/clear_refs") << "5";  // Resets the peak.
  // Taken after the reset, or an earlier benchmark's peak would hide the growth.
  const double before = PeakResidentMib();
  support::Compare(
      state, [&] { ReadThrough(param); }, peer);
  state.counters["peak_growth_mib"] = PeakResidentMib() - before;
}

void WarmFileCache(benchmark::State& state) {
  tvq::IOSourceParam param(GetSite().server.Url("/file"), true);
  param.EnableFileCache({GetSite().dir.path(), tvq::kCacheCategoryDefault});
  // Fills the cache before the timing, so that the measured reads find the file there.
  ReadThrough(param);
  CompareReading(state, param, ReadWithPread);
}
BENCHMARK(WarmFileCache)->UseRealTime()->Iterations(5);

void Curl(benchmark::State& state, bool buffered) {
  tvq::IOSourceParam param(GetSite().server.Url("/file"), true);
  param.use_curl = true;
  if (buffered) param.EnableBuffering(1 << 20, 0);
  CompareReading(state, param, [&] { ReadWithCurlTool(param.uri, "--http1.1"); });
}
BENCHMARK_CAPTURE(Curl, plain, false)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(Curl, buffered, true)->UseRealTime()->Iterations(5);

void Http2(benchmark::State& state, bool tls) {
  // Held here for the whole benchmark, so every timed read goes through the same service.
  const auto service = tvq::Http2TransferService::Create(tvq::kNoNetworkId);
  const support::Http2Front& front = GetSite().front;
  tvq::IOSourceParam param(tls ? front.TlsUrl("/file") : front.ClearUrl("/file"), true);
  param.enable_http2 = true;
  param.http2_service = service;
  CompareReading(state, param, [&] { ReadWithCurlTool(param.uri, "--http2-prior-knowledge"); });
}
BENCHMARK_CAPTURE(Http2, clear, false)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Http2, tls, true)->UseRealTime()->Iterations(3);

}  // namespace
