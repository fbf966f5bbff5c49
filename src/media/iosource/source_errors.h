// The errors that sources report beside FFmpeg's own.
#pragma once

#include "media/ffmpeg/av.h"

namespace tvq {

// The location's size is not what it was: bytes read before belong to another version of the file.
inline constexpr int kSourceSizeMismatch = FFERRTAG('C', 'M', 'I', 'S');

// `CurlSource` reports one of these less the HTTP status or libcurl's code: 404 is -57040404.
inline constexpr int kHttpStatusErrorBase = -57040000;
inline constexpr int kCurlErrorBase = -57041000;
inline constexpr int kCurlMultiErrorBase = -57042000;

}  // namespace tvq
