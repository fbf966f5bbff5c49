/*
 * Keeps one process-wide string behind a mutex; the getter returns a copy, which a later change
 * does not touch.
 */
#include "media/iosource/net/cloud_referer.h"

#include <mutex>
#include <utility>

namespace tvq {
namespace {

std::mutex referer_mutex;
std::string referer = "https://cloud.telvanor.com/";

}  // namespace

void SetCloudReferer(std::string address) {
  const std::lock_guard lock(referer_mutex);
  referer = std::move(address);
}

std::string CloudReferer() {
  const std::lock_guard lock(referer_mutex);
  return referer;
}

}  // namespace tvq
