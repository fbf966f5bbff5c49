#pragma once

namespace tvq {

// What the operations of slices and file cachers return instead of 0.
enum FileCacheError : int {
  kSliceWriteFailed = -12100,
  kSliceReadFailed = -12101,
  kMetaWriteFailed = -12102,
  kCacheSizeLimitReached = -12104,
  kCacheInvalidArgument = -12105,
  kCacheReadPastEnd = -12106,
  kSliceCrcMismatch = -12107,
};

}  // namespace tvq
