/*
 * Keeps two growing lists of AAC failures, one for decoders and one for encoders, and hands each
 * new report to a callback. Both kinds of report pass through one helper that appends under the
 * mutex, and the getters return copies made under that same mutex.
 */
#include "media/codec/checks/aac_failure_collector.h"

#include <utility>

#include "base/log.h"

namespace tvq::codecutils {

SystemAACodecStatisticsCollector& SystemAACodecStatisticsCollector::Shared() {
  static SystemAACodecStatisticsCollector collector;
  return collector;
}

void SystemAACodecStatisticsCollector::SetSystemAACodecFailureCallback(FailureCallback callback) {
  const std::lock_guard lock(mutex_);
  LOG_IF(W, callback_ != nullptr) << "update aac codec failure callback";
  callback_ = std::move(callback);
}

void SystemAACodecStatisticsCollector::AddDecoderFailure(const SystemAACodecFailureInfo& info) {
  Add(decoderFailures_, info);
}

void SystemAACodecStatisticsCollector::AddEncoderFailure(const SystemAACodecFailureInfo& info) {
  Add(encoderFailures_, info);
}

std::vector<SystemAACodecFailureInfo> SystemAACodecStatisticsCollector::GetDecoderFailures() const {
  const std::lock_guard lock(mutex_);
  return decoderFailures_;
}

std::vector<SystemAACodecFailureInfo> SystemAACodecStatisticsCollector::GetEncoderFailures() const {
  const std::lock_guard lock(mutex_);
  return encoderFailures_;
}

void SystemAACodecStatisticsCollector::Add(std::vector<SystemAACodecFailureInfo>& list,
                                           const SystemAACodecFailureInfo& info) {
  FailureCallback callback;
  {
    const std::lock_guard lock(mutex_);
    list.push_back(info);
    // The copy lets the call below run after the lock is gone. A callback that asks for the lists
    // would otherwise lock the non-recursive mutex a second time on its own thread.
    callback = callback_;
  }
  if (callback) callback(info);
}

}  // namespace tvq::codecutils
