/*
 * Drains a loaded asset sample by sample and filters the result by stream, and lets tests match
 * and print the error that ended the reading, where a null error means success.
 */
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <vector>

#include "media/playlist/reader/media_asset.h"

namespace tvq {

inline void PrintTo(const ErrorPtr& error, std::ostream* out) {
  error ? *out << *error : *out << "success";
}

MATCHER_P2(IsError, code, text, "") {
  // Null, being success, does not match, and an empty text accepts whatever description comes with
  // the code.
  return arg && arg->code == code && arg->description.find(text) != std::string::npos;
}

// Reads until the first error, which goes to `end`.
inline std::vector<MediaSamplePtr> ReadUntilError(MediaAsset& asset, ErrorPtr& end) {
  std::vector<MediaSamplePtr> samples;
  for (MediaSamplePtr sample; !(end = asset.NextSample(sample));) samples.push_back(sample);
  return samples;
}

inline std::vector<MediaSamplePtr> ReadToEnd(MediaAsset& asset) {
  ErrorPtr end;
  auto samples = ReadUntilError(asset, end);
  // A read that stops early fails the test here but still returns the samples read so far.
  EXPECT_THAT(end, IsError(AVERROR_EOF, ""));
  return samples;
}

inline std::vector<MediaSamplePtr> OfStream(std::vector<MediaSamplePtr> samples, int stream) {
  std::erase_if(samples, [&](const auto& s) { return s->GetPacket()->stream_index != stream; });
  return samples;
}

// Null if reading fails first.
inline MediaSamplePtr NextOfStream(MediaAsset& asset, int stream) {
  // Samples of other streams on the way are consumed and dropped.
  for (MediaSamplePtr sample; !asset.NextSample(sample);) {
    if (sample->GetPacket()->stream_index == stream) return sample;
  }
  return nullptr;
}

}  // namespace tvq
