/*
 * Builds ffmpeg and ffprobe command lines, runs them through CommandOutput(), which throws when a
 * tool fails, and parses what they print. Argument strings are split at spaces, while paths are
 * added as whole words afterwards.
 */
#include "support/recording.h"

#include "base/string_printf.h"
#include "support/process.h"

namespace support {
namespace {

std::vector<std::string> FfmpegCommand(const std::string& arguments) {
  return Split("ffmpeg -nostdin -v error -y " + arguments, ' ');
}

// Keeps a missing time apart from every number that ffprobe is likely to print, zero and negative
// ones included.
int64_t ParseValue(const std::string& text) { return text == "N/A" ? INT64_MIN : std::stoll(text); }

}  // namespace

std::string RunFfmpeg(const std::string& arguments) {
  return CommandOutput(FfmpegCommand(arguments));
}

std::string MakeRecording(const std::string& path, const Recording& recording) {
  const auto rate = Split(recording.frame_rate, '/');
  // The rate is a whole number or a fraction: 30 frames at "30000/1001" last 30 * 1001 / 30000 =
  // 1.001 seconds, and the sine is cut to that length.
  const double seconds =
      recording.frames * (rate.size() > 1 ? std::stod(rate[1]) : 1.0) / std::stod(rate[0]);

  // The defaults give "testsrc2=size=160x120:rate=30,trim=end_frame=30". The source has no end of
  // its own, so the trim sets the number of frames. The space at the end parts this from the
  // options that follow.
  std::string arguments = StringPrintf("-f lavfi -i %s=size=%dx%d:rate=%s,trim=end_frame=%d ",
                                       recording.scene.c_str(), recording.width, recording.height,
                                       recording.frame_rate.c_str(), recording.frames);
  if (!recording.audio.empty()) {
    arguments += StringPrintf("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=%f %s ",
                              seconds, recording.audio.c_str());
  }
  auto command = FfmpegCommand(arguments + recording.video + " " + recording.extra);
  // Added after the split, so the path may contain spaces.
  command.push_back(path);
  CommandOutput(command);
  return path;
}

std::vector<std::string> Probe(const std::string& path, const std::string& entries,
                               const std::string& streams) {
  auto command = Split("ffprobe -v error -of default=nokey=1:noprint_wrappers=1", ' ');
  if (!streams.empty()) command.insert(command.end(), {"-select_streams", streams});
  command.insert(command.end(), {"-show_entries", entries, path});
  return Split(CommandOutput(command), '\n');
}

std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& streams) {
  constexpr size_t kFields = 7;
  const auto values =
      Probe(path, "packet=stream_index,pts,dts,duration,size,pos,flags:packet_side_data=", streams);
  std::vector<ProbedPacket> packets;
  // Values come one per line without names, so a packet is known only by its seven lines in a row.
  // The request must therefore yield exactly these fields; the empty packet_side_data entry keeps
  // side data from adding lines.
  for (size_t i = 0; i + kFields <= values.size(); i += kFields) {
    const std::string* field = &values[i];
    packets.push_back({std::stoi(field[0]), ParseValue(field[1]), ParseValue(field[2]),
                       ParseValue(field[3]), ParseValue(field[4]), ParseValue(field[5]),
                       field[6].starts_with('K')});
  }
  return packets;
}

std::vector<std::string> FrameHashes(const std::string& path, const std::string& options) {
  // A line holds the stream, dts, pts, duration, size and hash, parted by commas and padded with
  // spaces. The inner split at a space drops the padding.
  constexpr size_t kHashColumn = 5;
  auto command = FfmpegCommand("-i");
  command.push_back(path);
  // These words follow the input, so they apply to the output. With passthrough, frames are
  // neither repeated nor dropped to suit a frame rate.
  for (std::string& word : Split(options + " -vsync passthrough -f framemd5 -", ' ')) {
    command.push_back(std::move(word));
  }

  std::vector<std::string> hashes;
  for (const std::string& line : Split(CommandOutput(command), '\n')) {
    if (!line.starts_with('#'))
      hashes.push_back(Split(Split(line, ',').at(kHashColumn), ' ').at(0));
  }
  return hashes;
}

}  // namespace support
