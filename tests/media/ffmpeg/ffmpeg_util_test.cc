/*
 * Exercises the helpers around FFmpeg that need no media: forwarding its log, printing errors,
 * translating network options, wrapping dictionaries and opening a CUDA device. The log tests call
 * av_log directly and then search the captured text. InitFFmpeg has to run before the capture
 * begins, since its first call may log messages of its own.
 */
#include "media/ffmpeg/ffmpeg_util.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "media/ffmpeg/cuda_device.h"
#include "media/ffmpeg/error.h"
#include "media/ffmpeg/network_options.h"
#include "support/log_capture.h"

namespace tvq {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

TEST(FFmpegLog, OnlyWarningsAndWorseArriveAfterStartUp) {
  InitFFmpeg();
  const UniqueHandle<AVCodecContext, avcodec_free_context> decoder(
      avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
  const AVClass* no_class = nullptr;

  const support::LogCapture log;
  // A repeated call must not log its start-up message again, which the last check of this test
  // looks for.
  InitFFmpeg();
  av_log(decoder.get(), AV_LOG_WARNING, "a warning %d\n", 7);
  av_log(nullptr, AV_LOG_FATAL, "the end\n");
  // FFmpeg takes the first argument as a pointer to an object that begins with a pointer to its
  // class. Here the object exists but its class is null, which is printed as null2, unlike the
  // missing object above.
  av_log(&no_class, AV_LOG_PANIC, "a panic\n");
  av_log(nullptr, AV_LOG_INFO, "dropped\n");
  // Lies beyond AV_LOG_TRACE, the highest level FFmpeg defines, which is 56.
  av_log(nullptr, 72, "dropped\n");
  // The text is cut after 1023 characters, so the bar at the end is lost too.
  av_log(nullptr, AV_LOG_ERROR, "%s|\n", std::string(2000, 'x').c_str());

  const std::string text = log.text();
  EXPECT_THAT(text, ContainsRegex("W[^\n]*ffmpeg:0000[^\n]*h264 @ 0x[0-9a-f]+ a warning 7"));
  EXPECT_THAT(text, ContainsRegex("E[^\n]*null @ [^ ]+ the end"));
  EXPECT_THAT(text, ContainsRegex("I[^\n]*null2 @ 0x[0-9a-f]+ a panic"));
  EXPECT_THAT(text, HasSubstr(" " + std::string(1023, 'x') + "\n"));
  EXPECT_THAT(text, Not(HasSubstr("dropped")));
  EXPECT_THAT(text, Not(HasSubstr("ffmpeg init")));
}

TEST(FFmpegLog, ARefusalThatWasAskedForIsNoError) {
  InitFFmpeg();
  // FFmpeg's own texts.
  const auto refuse = [] {
    av_log(nullptr, AV_LOG_ERROR, "Codec (%s) not on whitelist \'%s\'\n", "h264", "aac");
    av_log(nullptr, AV_LOG_WARNING, "Failed to open codec in %s\n", "probe");
  };
  const support::LogCapture log;
  {
    const ExpectWhitelistRefusals expected;
    refuse();
    av_log(nullptr, AV_LOG_ERROR, "another error\n");
    // No refusal has come since the last warning of this kind was swallowed, so this one is logged
    // even inside the scope.
    av_log(nullptr, AV_LOG_WARNING, "Failed to open codec in %s\n", "a second probe");
    std::thread([&] { refuse(); }).join();
  }
  // These two messages, two from the other thread and the two differing ones inside the scope make
  // the six counted below. The text has two line ends for each message, hence the halving.
  refuse();
  const std::string text = log.text();
  EXPECT_THAT(text, ContainsRegex("E[^\n]*another error"));
  EXPECT_THAT(text, ContainsRegex("W[^\n]*Failed to open codec in a second probe"));
  // From the other thread, and after the scope.
  EXPECT_EQ(std::ranges::count(text, '\n') / 2, 6) << text;
}

TEST(ErrorRecord, PrintsDomainCodeAndFFmpegsText) {
  // The text in brackets appears only when it is not empty, as the two end-of-file cases show.
  const std::pair<ErrorPtr, const char*> cases[] = {
      {MakeAVMediaError(AVERROR_EOF, "read"),
       "domain:com.telvanor.hqm.avmedia, code:-541478725, desc:End of file(read)"},
      {MakeAVDecoderError(AVERROR_EOF, ""),
       "domain:com.telvanor.hqm.AVDecoder, code:-541478725, desc:End of file"},
      {MakeAVEncoderError(AVERROR(EINVAL), "open"),
       "domain:com.telvanor.hqm.AVEncoder, code:-22, desc:Invalid argument(open)"},
      {kPrvw3Error57030004, "domain:com.telvanor.hqm.Prvw3, code:-57030004, desc:"},
  };
  for (const auto& [error, expected] : cases) {
    std::ostringstream text;
    text << *error;
    EXPECT_EQ(text.str(), expected);
  }
}

TEST(NetworkOptions, TimeOutsGetTheNamesThatTheProtocolsKnow) {
  using Options = std::map<std::string, std::string>;
  // For RTMP, both spellings of the time-out become rw_timeout, and a value of -1 is dropped
  // instead of passed on. RTSP's stimeout becomes timeout, which HTTP already uses.
  const struct {
    const char* url;
    Options given;
    Options expected;
  } cases[] = {
      {"rtmp://host/a", {{"rtmp_tcp_timeout", "8"}}, {{"rw_timeout", "8"}}},
      {"rtmps://host/a", {{"timeout", "5"}}, {{"rw_timeout", "5"}}},
      {"rtmp://host/a", {{"rtmp_tcp_timeout", "-1"}}, {}},
      {"rtsp://host/a", {{"stimeout", "8"}}, {{"timeout", "8"}}},
      {"http://host/a", {{"timeout", "5"}, {"network_id", "-1"}}, {{"timeout", "5"}}},
      {"https://host/a", {{"tls_verify", "0"}}, {}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.url);
    Dictionary options(c.given);
    PrepareNetworkOptions(c.url, options);
    // Expected in every case, even for the URL whose caller asked for 0.
    c.expected["tls_verify"] = "1";
    EXPECT_EQ(DictionaryToMap(options.get()), c.expected);
  }
}

TEST(Dictionary, ANullKeyIsNeverSetOrFound) {
  Dictionary options(std::map<std::string, std::string>{{"a", "1"}});
  options.Set(nullptr, "2");
  options.SetInt(nullptr, 3);
  EXPECT_EQ(options.Get(nullptr), std::nullopt);
  EXPECT_EQ(options.Take(nullptr), std::nullopt);
  EXPECT_EQ(DictionaryToMap(options.get()), (std::map<std::string, std::string>{{"a", "1"}}));
  // Take removes the entry as it returns it, so the following Get finds nothing.
  EXPECT_EQ(options.Take("a"), "1");
  EXPECT_EQ(options.Get("a"), std::nullopt);
  FreeCustomIOContext(nullptr);
}

TEST(CudaDevice, FailsCleanlyForADeviceThatNoMachineHas) {
  Dictionary options;
  // Neither this option value nor the device number can be used, so the call must fail with a
  // negative code and leave the device empty, with or without a GPU in the machine.
  options.Set(kCudaContextOption, "not a number");
  BufferRef device;
  EXPECT_LT(CreateCudaDevice("9999", options, device), 0);
  EXPECT_EQ(device, nullptr);
}

}  // namespace
}  // namespace tvq
