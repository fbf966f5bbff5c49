/*
 * Reports AAC decoder and encoder failures to the process-wide collector and checks two outcomes:
 * the lists grow by exactly what was reported, and only the callback set last is told. The
 * callback itself reads a list, so the test also covers the lock not being held during the call.
 */
#include "media/codec/checks/aac_failure_collector.h"

#include <gmock/gmock.h>

#include <thread>

#include "support/log_capture.h"

namespace tvq::codecutils {
namespace {

// The collector is process-wide, so each test looks only at what it added.
size_t DecoderCount() {
  return SystemAACodecStatisticsCollector::Shared().GetDecoderFailures().size();
}

TEST(SystemAACodecStatisticsCollector, KeepsEachReportAndTellsTheLatestCallbackOutsideTheLock) {
  auto& collector = SystemAACodecStatisticsCollector::Shared();
  const size_t decoders_before = DecoderCount();
  const size_t encoders_before = collector.GetEncoderFailures().size();

  collector.AddDecoderFailure({.at_open = true, .channels = 2});
  EXPECT_EQ(DecoderCount(), decoders_before + 1);

  const support::LogCapture log;
  int first_calls = 0;
  std::vector<SystemAACodecFailureInfo> seen;
  collector.SetSystemAACodecFailureCallback([&](const auto&) { ++first_calls; });
  collector.SetSystemAACodecFailureCallback([&](const SystemAACodecFailureInfo& info) {
    // Reading the lists here would deadlock if the callback ran under the lock.
    EXPECT_FALSE(collector.GetEncoderFailures().empty());
    seen.push_back(info);
  });
  EXPECT_TRUE(log.Contains("update aac codec failure callback"));

  collector.AddEncoderFailure({.is_encoder = true, .at_open = true, .sample_rate = 48000});
  // The join finishes the other thread's report before seen is read below, so the vector needs no
  // lock.
  std::thread other([&] { collector.AddDecoderFailure({.sample_rate = 44100}); });
  other.join();

  EXPECT_EQ(first_calls, 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].is_encoder);
  EXPECT_EQ(seen[1].sample_rate, 44100);
  EXPECT_EQ(collector.GetEncoderFailures().size(), encoders_before + 1);
  EXPECT_EQ(DecoderCount(), decoders_before + 2);
  // The callbacks capture this test's locals by reference, and the shared collector outlives them,
  // so the callback must be cleared before returning.
  collector.SetSystemAACodecFailureCallback(nullptr);
}

}  // namespace
}  // namespace tvq::codecutils
