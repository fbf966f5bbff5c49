// Small recordings made with the ffmpeg tool, and what ffmpeg and ffprobe say about a file.
// In argument strings, words are separated by single spaces and there is no quoting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

struct Recording {
  int width = 160;
  int height = 120;
  std::string frame_rate = "30";
  int frames = 30;
  std::string video = "-c:v libx264 -preset veryfast -g 10 -bf 2 -pix_fmt yuv420p";
  std::string audio = "";          // For example "-c:a aac"; empty for none. A 48 kHz sine.
  std::string extra = "";          // Further output options.
  std::string scene = "testsrc2";  // A lavfi source that takes `size` and `rate`.
};

// Writes the recording in the container that the extension of `path` names, and returns `path`.
std::string MakeRecording(const std::string& path, const Recording& recording = {});

// Runs ffmpeg quietly, overwriting its output, and returns its standard output.
std::string RunFfmpeg(const std::string& arguments);

// The values that `ffprobe -show_entries` prints, in its own order: one per entry and stream.
// `streams` is a stream specifier such as "v:0"; empty selects all.
std::vector<std::string> Probe(const std::string& path, const std::string& entries,
                               const std::string& streams = "");

struct ProbedPacket {
  int stream = 0;
  int64_t pts = 0;  // A value that the file lacks is INT64_MIN.
  int64_t dts = 0;
  int64_t duration = 0;
  int64_t size = 0;
  int64_t position = 0;
  bool key = false;

  bool operator==(const ProbedPacket&) const = default;
};

std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& streams = "");

// The MD5 of each frame as `-f framemd5` gives it: over the planes, without padding.
// With "-c copy" among the options the hashes are those of the packets.
std::vector<std::string> FrameHashes(const std::string& path,
                                     const std::string& options = "-map 0:v:0");

}  // namespace support
