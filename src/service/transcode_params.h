#pragma once

#include <string>
#include <vector>

#include "media/ffmpeg/av.h"

namespace service {

// What one transcoding job makes, and from what. No request switches a hardware flag on.
struct TransCodeParams {
  // One for each lens. The first also gives audio, duration, frame rate, metadata and the trailer.
  std::vector<std::string> sourceFiles;
  std::string outputPath;
  bool hwDecode = false;
  bool hwEncode = false;
  int codecId = AV_CODEC_ID_H264;
  int width = 0;  // Of the whole picture, with all lenses side by side.
  int height = 0;
  int bitRate = 0;       // Of the video, in bit/s.
  bool useCuda = false;  // Scale and merge on the GPU.
};

}  // namespace service
