// Stitches a dual-fisheye picture, both lenses side by side in one image as the cameras write them,
// into an equirectangular panorama:
//
//   stitch_picture OFFSET INPUT OUTPUT [WIDTH] [--seamless]
//
// OFFSET is the camera's calibration text. The picture may be of any format that OpenCV reads. The
// panorama is WIDTH pixels wide (by default as wide as the picture) and half as high, and is
// written in the format that OUTPUT's extension names (.png, .jpg, .webp, .tif, .bmp, .jp2 and
// others). The template blender takes each direction from the lens that sees it and mixes the two
// across a fixed band around the seam; with --seamless the seamless blender first measures the
// dense optical flow between the lenses in that band and bends their maps along it, so that things
// nearer or farther than the calibration assumed still meet at the seam. Any failure is a message
// and exit status 1, and each that can be foreseen comes before anything is written. The panorama
// is encoded in memory and takes the place of what stood at OUTPUT only once all of it is written,
// so a failed write, on a full disk for one, leaves that as it was. Where only the flush of the
// written panorama to the device fails, OUTPUT holds it, but a power cut may undo it: that is said
// and the exit status is 2. A stop (Ctrl-C, a kill, a closed terminal) ends the program at once,
// except while the panorama is written: then it waits for the write to end, so that nothing is
// left beside OUTPUT.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/string_printf.h"
#include "base/text_encoding.h"
#include "lens/offset/camera_offset.h"
#include "lens/offset/offset_fault.h"
#include "lens/offset/offset_text.h"
#include "stitch/facade/seamless_blender.h"
#include "stitch/facade/template_blender.h"

namespace {

constexpr char kUsage[] =
    "usage: stitch_picture OFFSET INPUT OUTPUT [WIDTH] [--seamless]\n"
    "       stitch_picture --help | -h\n"
    "  OFFSET      the calibration text of the camera's two lenses\n"
    "  INPUT       a dual-fisheye picture, both lenses side by side\n"
    "  OUTPUT      the panorama, in the format of its extension (.png, .jpg, .webp, .tif, ...)\n"
    "  WIDTH       the panorama's width, its height half of it (default: the picture's width)\n"
    "  --seamless  align the lenses along the optical flow between them before blending\n"
    "  --          the end of the options: what follows it is OFFSET, INPUT, OUTPUT or WIDTH,\n"
    "              even where it begins with a dash\n";

// The exit status of a run whose panorama stands at OUTPUT without its flush to the device.
constexpr int kNotOnTheDevice = 2;

constexpr int kMinWidth = 4;
constexpr int kMaxWidth = 16384;
// How the cameras mount their lenses: 0 turns lens 0's image half a turn, the others lens 1's.
constexpr int kCameraLayout = 0;

struct Arguments {
  std::string offset, input, output;
  int width = 0;  // 0: the picture's
  bool seamless = false;
  bool help = false;  // only the usage, whatever else is given
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "stitch_picture: %s\n", message.c_str());
  return 1;
}

// The arguments, or why they are wrong (empty for a wrong count, which the usage answers).
std::optional<Arguments> ParseArguments(int argc, char** argv, std::string& fault) {
  Arguments arguments;
  // The first "--" ends the options: every argument after it is OFFSET, a file or WIDTH, whatever
  // it begins with. "-" alone is no option either: it names a file "-", since no picture is read
  // from standard input or written to standard output.
  char** const options_end = std::find_if(argv + 1, argv + argc, [](const char* argument) {
    return std::string_view(argument) == "--";
  });
  const auto asks_for_help = [](std::string_view argument) {
    return argument == "--help" || argument == "-h";
  };
  if (std::any_of(argv + 1, options_end, asks_for_help)) {
    arguments.help = true;
    return arguments;
  }
  std::vector<std::string_view> positional;
  for (char** at = argv + 1; at != argv + argc; ++at) {
    const std::string_view argument = *at;
    if (at == options_end) continue;
    if (at > options_end || argument.size() < 2 || argument.front() != '-') {
      positional.push_back(argument);
    } else if (argument == "--seamless") {
      arguments.seamless = true;
    } else {
      fault = "unknown option " + std::string(argument);
      return std::nullopt;
    }
  }
  if (positional.size() < 3 || positional.size() > 4) return std::nullopt;
  arguments.offset = positional[0];
  arguments.input = positional[1];
  arguments.output = positional[2];
  if (positional.size() == 4) {
    const std::string_view text = positional[3];
    const auto [end, error] = std::from_chars(text.begin(), text.end(), arguments.width);
    if (error != std::errc() || end != text.end() || arguments.width < kMinWidth ||
        arguments.width > kMaxWidth) {
      fault = "WIDTH is " + std::string(text) + ", but it must be a whole number from " +
              std::to_string(kMinWidth) + " to " + std::to_string(kMaxWidth);
      return std::nullopt;
    }
  }
  return arguments;
}

// Why the panorama cannot be made from an offset that the blenders take, in words; nothing when it
// can.
std::optional<std::string> PairFault(const hqc::CameraOffset& offset) {
  // The blenders build their maps from the lens tables of the first version; for the fitted
  // models of the later ones they take the maps from the caller.
  if (offset.GetVersion() != tvq::kLegacyOffset) {
    return "it is of version " + std::to_string(offset.GetVersion()) +
           ", and this program takes a text of version 1";
  }
  // Lens 0 lies in the left half of the picture and lens 1 in the right; a centre elsewhere
  // would stitch another lens's image, or none.
  std::vector<int32_t> widths, heights;
  offset.GetImageSizes(widths, heights);
  const float half = widths[0] / 2.0f;
  for (int lens = 0; lens < 2; ++lens) {
    float cx = 0, cy = 0;
    offset.GetLensCenter(cx, cy, lens);
    const float left = lens * half, right = left + half;
    if (!(cx >= left && cx <= right)) {
      return "lens " + std::to_string(lens) + "'s centre cx is " + StringPrintf("%.3f", cx) +
             ", outside its half of the picture, the columns " + StringPrintf("%g", left) + " to " +
             StringPrintf("%g", right);
    }
    if (!(cy >= 0 && cy <= heights[0])) {
      return "lens " + std::to_string(lens) + "'s centre cy is " + StringPrintf("%.3f", cy) +
             ", outside the picture's rows 0 to " + std::to_string(heights[0]);
    }
  }
  return std::nullopt;
}

// Both lenses of a pair are measured in the whole picture, which may be scaled evenly.
std::optional<std::string> SizeFault(const hqc::CameraOffset& offset, cv::Size picture) {
  std::vector<int32_t> widths, heights;
  offset.GetImageSizes(widths, heights);
  const int64_t w = widths[0], h = heights[0];
  const int64_t skew = int64_t{picture.width} * h - int64_t{picture.height} * w;
  if (w > 0 && h > 0 && std::abs(skew) <= (w + h) / 2) return std::nullopt;
  return "the picture is " + std::to_string(picture.width) + " x " +
         std::to_string(picture.height) + ", but the offset describes a picture of " +
         std::to_string(w) + " x " + std::to_string(h) + " or one scaled evenly from it";
}

// The seamless blender samples both image circles of the whole picture, which a picture too small
// scales below a pixel; the template blender takes any size.
std::optional<std::string> SeamlessFault(const hqc::CameraOffset& offset, cv::Size picture) {
  std::vector<float> cx, cy, radii;
  std::vector<int32_t> widths, heights;
  offset.GetLensCircles(cx, cy, radii);
  offset.GetImageSizes(widths, heights);
  return hqc::ImageCircleFault(radii, widths[0], heights[0], picture.width, picture.height);
}

// JPEG markers, each the byte after a 0xFF.
constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStuffedZero = 0x00, kTemporary = 0x01;
constexpr uint8_t kFirstRestart = 0xD0, kLastRestart = 0xD7;
constexpr uint8_t kStartOfImage = 0xD8, kEndOfImage = 0xD9, kStartOfScan = 0xDA;

bool IsJpeg(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == kMarkerPrefix && bytes[1] == kStartOfImage &&
         bytes[2] == kMarkerPrefix;
}

// Whether a JPEG stream runs through its segments and scans to its end marker. libjpeg finishes a
// stream that is cut short with grey and only warns, so the picture that OpenCV returns cannot
// tell. What follows the end marker, such as a camera's trailer, is not the picture's.
bool JpegReachesItsEnd(std::span<const uint8_t> bytes) {
  const auto restart = [](uint8_t marker) {
    return marker >= kFirstRestart && marker <= kLastRestart;
  };
  size_t at = 2;
  for (;;) {
    if (at >= bytes.size() || bytes[at] != kMarkerPrefix) return false;
    while (at < bytes.size() && bytes[at] == kMarkerPrefix) ++at;  // fill bytes
    if (at >= bytes.size()) return false;
    const uint8_t marker = bytes[at++];
    if (marker == kEndOfImage) return true;
    if (marker == kTemporary || restart(marker)) continue;
    if (marker == kStuffedZero || marker == kStartOfImage) return false;
    // Every other segment gives its length, which counts its two bytes.
    if (bytes.size() - at < 2) return false;
    const size_t length = size_t{bytes[at]} << 8 | bytes[at + 1];
    if (length < 2 || bytes.size() - at < length) return false;
    at += length;
    if (marker != kStartOfScan) continue;
    // The coded data runs to the first marker that is neither a stuffed zero nor a restart.
    for (;;) {
      at = std::find(bytes.begin() + at, bytes.end(), kMarkerPrefix) - bytes.begin();
      if (bytes.size() - at < 2) return false;
      const uint8_t next = bytes[at + 1];
      if (next == kStuffedZero || restart(next)) {
        at += 2;
      } else if (next == kMarkerPrefix) {
        ++at;
      } else {
        break;
      }
    }
  }
}

// libjpeg reports damage in the coded data only as a warning, which it writes to standard error,
// and finishes the picture with grey: OpenCV returns it as whole. Its warnings of damage begin so.
constexpr std::string_view kJpegDamage[] = {"Corrupt JPEG data", "Premature end of JPEG file"};

// What `work` writes to standard error, which it writes to a memory file meanwhile; nothing when
// standard error cannot be caught, with the reason in `fault`.
template <typename Work>
std::optional<std::string> CaptureStandardError(Work work, std::string& fault) {
  const int capture = ::memfd_create("stitch_picture-stderr", MFD_CLOEXEC);
  const int saved = capture >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
  std::fflush(stderr);
  if (saved < 0 || ::dup2(capture, STDERR_FILENO) < 0) {
    fault = std::strerror(errno);
    if (saved >= 0) ::close(saved);
    if (capture >= 0) ::close(capture);
    return std::nullopt;
  }
  work();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t read = ::pread(capture, chunk, sizeof chunk, at);
    if (read <= 0) break;
    text.append(chunk, static_cast<size_t>(read));
    at += read;
  }
  ::close(capture);
  return text;
}

// The decoder's line that reports damage, or nothing.
std::optional<std::string> DamageReport(const std::string& decoder_output) {
  for (const std::string_view words : kJpegDamage) {
    const size_t at = decoder_output.find(words);
    if (at == std::string::npos) continue;
    return decoder_output.substr(at, decoder_output.find('\n', at) - at);
  }
  return std::nullopt;
}

// What a path holds when it is neither a regular file nor missing, as a link is followed: a folder,
// a device, a FIFO. Only a regular file is read as the picture or replaced by the panorama.
std::optional<std::string> NoRegularFile(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
  const char* kind = S_ISCHR(status.st_mode)    ? "a character device"
                     : S_ISBLK(status.st_mode)  ? "a block device"
                     : S_ISFIFO(status.st_mode) ? "a FIFO"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "of an unknown kind";
  struct stat link;
  const bool linked = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  return std::string(linked ? "it links to " : "it is ") + kind + ", not a regular file";
}

// The picture decoded from its file, or why it cannot be read. A format whose decoder fills in what
// is missing is checked for it first.
cv::Mat ReadPicture(const std::string& path, std::string& fault) {
  // A picture that is not there, or that the user may not reach, in the system's words.
  if (struct stat status; ::stat(path.c_str(), &status) != 0) {
    fault = std::strerror(errno);
    return {};
  }
  if (auto kind = NoRegularFile(path)) {
    fault = *kind;
    return {};
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  std::vector<uint8_t> bytes;
  if (file) {
    uint8_t chunk[1 << 16];
    while (const size_t read = std::fread(chunk, 1, sizeof chunk, file.get())) {
      bytes.insert(bytes.end(), chunk, chunk + read);
    }
  }
  if (!file || std::ferror(file.get())) {
    fault = std::strerror(errno);
    return {};
  }
  if (bytes.empty()) {
    fault = "it is empty";
    return {};
  }
  if (IsJpeg(bytes) && !JpegReachesItsEnd(bytes)) {
    fault = "its JPEG stream ends before its end marker; the file is cut short or damaged";
    return {};
  }
  cv::Mat picture;
  const std::optional<std::string> decoder_output = CaptureStandardError(
      [&] {
        try {
          picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
        }
      },
      fault);
  if (!decoder_output) {
    fault = "its decoder's warnings cannot be caught: " + fault;
    return {};
  }
  if (const auto damage = DamageReport(*decoder_output)) {
    fault = "its decoder reports it damaged: " + *damage;
    return {};
  }
  std::fputs(decoder_output->c_str(), stderr);
  if (picture.empty()) fault = "OpenCV decodes no picture from it";
  return picture;
}

// The smallest picture that every writer takes: OpenJPEG, with the levels of resolution that
// OpenCV asks of it, needs 32 pixels on each side.
constexpr int kProbeWidth = 64, kProbeHeight = 32;

// The picture in the format that the extension names, or nothing when OpenCV's writer refuses it.
// A refusal is said once, in our own words: OpenCV's log stays quiet meanwhile.
std::optional<std::vector<uint8_t>> Encode(const std::string& extension, const cv::Mat& picture) {
  const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  std::vector<uint8_t> encoded;
  bool done = false;
  try {
    done = cv::imencode(extension, picture, encoded);
  } catch (const cv::Exception&) {
  }
  cv::utils::logging::setLogLevel(level);
  if (!done) return std::nullopt;
  return encoded;
}

std::string WriterRefusal(const std::string& path, const std::string& extension,
                          const cv::Mat& panorama) {
  return "could not write " + path + ": OpenCV's " + extension + " writer refuses a panorama of " +
         std::to_string(panorama.cols) + " x " + std::to_string(panorama.rows);
}

// What mends the writer's refusal of a panorama smaller than the probe: the probe's width, which
// the writer took as it checked the extension (its height is half of it, as a panorama's).
std::string NarrowRemedy(const std::string& extension) {
  const std::string width = std::to_string(kProbeWidth);
  return "; a " + extension + " panorama must be at least " + width +
         " pixels wide, so give a WIDTH of " + width + " or more";
}

// Whether OpenCV writes a colour picture in the format of the file's extension, as its own reader
// finds it again. Some of its formats (.pgm, .pbm) hold no colour, and others are known by name but
// cannot be written here (.exr).
bool WritesColour(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension.empty() || !cv::haveImageWriter(path)) return false;
  const auto encoded =
      Encode(extension, cv::Mat(kProbeHeight, kProbeWidth, CV_8UC3, cv::Scalar::all(0)));
  if (!encoded) return false;
  try {
    return cv::imdecode(*encoded, cv::IMREAD_UNCHANGED).channels() >= 3;
  } catch (const cv::Exception&) {
    return false;
  }
}

// Why OUTPUT cannot be written, in the system's words; nothing when it can. The writer answers
// by its own decisions and makes or removes nothing there, so that the panorama of another run
// that writes OUTPUT meanwhile stays.
std::optional<std::string> OutputFault(const std::string& output) {
  // chisel::WriteFile takes names in UTF-8 alone, which the system itself does not ask.
  if (!chisel::IsUtf8(output)) {
    return "its name is not UTF-8, and files are written by UTF-8 names only";
  }
  if (auto kind = NoRegularFile(output)) return kind;
  if (const int error = chisel::ProbeWriteFile(output)) return std::strerror(error);
  return std::nullopt;
}

// What went wrong, with the blender's reason; empty when the panorama is made.
template <typename Blender>
std::string InitAndBlend(Blender& blender, const std::string& offset, const cv::Mat& picture,
                         cv::Mat& panorama) {
  if (const hqc::Status status = blender.init(offset); !status.ok()) {
    return "the blender refused its calibration: " + status.ToString();
  }
  const int result = blender.blendImage(picture, panorama);
  return result == 0 ? "" : "the blender failed with code " + std::to_string(result);
}

std::string StitchWithTemplate(const std::string& offset, const cv::Mat& picture,
                               cv::Mat& panorama) {
  tvq::stitcher::TemplateBlender blender(tvq::stitcher::BGR_CPU, kCameraLayout);
  blender.setMapSize(panorama.cols, panorama.rows);
  return InitAndBlend(blender, offset, picture, panorama);
}

std::string StitchSeamless(const std::string& offset, const cv::Mat& picture, cv::Mat& panorama) {
  tvq::stitcher::SeamlessBlender blender(tvq::stitcher::BGR_CPU, kCameraLayout);
  blender.setOptFlowType(tvq::stitcher::kFlowDense);
  blender.setMapSize(panorama.cols, panorama.rows);
  blender.setInputSize(picture.cols, picture.rows);
  return InitAndBlend(blender, offset, picture, panorama);
}

// The signals that stop the program: Ctrl-C, a kill and a closed terminal.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Those of them that stop the program at all: one that the program was started to ignore, as
// nohup does with a closed terminal and a shell with Ctrl-C for a command it runs in the
// background, stays ignored.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kStopSignals) {
    struct sigaction action;
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
  }
  return signals;
}

// Ends the program by `signal`, as the signal itself would have, so that the shell sees why.
[[noreturn]] void EndBy(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);  // Not reached: the signal ends the program as it is raised.
}

// Whether the panorama is being written, and the stop that waits for that to end. Shared by the
// thread that writes and the one that takes the stops, and never destroyed, since that one still
// waits while the program ends.
struct Stops {
  std::mutex mutex;
  bool writing = false;
  int waiting = 0;  // The signal of a stop that came during the write, or 0.
};

Stops& TheStops() {
  static Stops* const stops = new Stops;
  return *stops;
}

// The system gives a signal that stops the program to any of its threads that does not hold it
// back, the blenders' among them, and ends the program there. So every thread holds the stop
// signals back, as the threads started later take the mask of this one, and a thread of their own
// takes them: at once, or after the write.
void TakeStopsInAThreadOfTheirOwn() {
  const sigset_t signals = StopSignals();
  if (sigisemptyset(&signals)) return;
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    for (;;) {
      int signal = 0;
      if (::sigwait(&signals, &signal) != 0) continue;
      Stops& stops = TheStops();
      const std::lock_guard lock(stops.mutex);
      if (!stops.writing) EndBy(signal);
      stops.waiting = signal;
    }
  }).detach();
}

// How the write of the panorama ended: the writer's reason, or 0, and whether OUTPUT holds the
// panorama all the same.
struct Written {
  int error = 0;
  bool landed = false;
};

// Writes the panorama with the stops waiting for the end of the write, which leaves either the
// file that stood at OUTPUT or the whole panorama, and no hidden new file beside it.
Written WriteWithoutStops(const std::string& path, const std::vector<uint8_t>& bytes) {
  Stops& stops = TheStops();
  {
    const std::lock_guard lock(stops.mutex);
    stops.writing = true;
  }
  Written written;
  if (!chisel::WriteFile(path, bytes.data(), bytes.size(), written.landed)) written.error = errno;
  const std::lock_guard lock(stops.mutex);
  stops.writing = false;
  if (stops.waiting != 0) EndBy(stops.waiting);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, since each takes its mask of signals from the one that starts it.
  TakeStopsInAThreadOfTheirOwn();
  // The libraries log their progress to standard output; a tool keeps their warnings and errors.
  tvq::GetLogConfig().min_severity = tvq::WARNING;
  std::string argument_fault;
  const std::optional<Arguments> arguments = ParseArguments(argc, argv, argument_fault);
  if (!arguments) {
    if (!argument_fault.empty()) Fail(argument_fault);
    std::fputs(kUsage, stderr);
    return 1;
  }
  if (arguments->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (const auto fault = hqc::BlenderOffsetFault(arguments->offset)) return Fail(*fault);
  hqc::CameraOffset offset;
  offset.SetOffset(arguments->offset);
  if (const auto fault = PairFault(offset)) return Fail("the offset does not fit: " + *fault);
  if (!WritesColour(arguments->output)) {
    return Fail("cannot write " + arguments->output +
                ": its extension names no picture format with colour that OpenCV writes, "
                "such as .png or .jpg");
  }
  // By the file, not the name: a hard link or another path to the picture is the picture.
  if (std::error_code error;
      std::filesystem::equivalent(arguments->input, arguments->output, error)) {
    return Fail("will not write the panorama over its picture: " + arguments->output + " is " +
                arguments->input);
  }
  if (const auto fault = OutputFault(arguments->output)) {
    return Fail("cannot write " + arguments->output + ": " + *fault);
  }

  std::string picture_fault;
  const cv::Mat picture = ReadPicture(arguments->input, picture_fault);
  if (picture.empty()) {
    return Fail(arguments->input + " is not a picture that can be read: " + picture_fault);
  }
  if (const auto fault = SizeFault(offset, picture.size())) return Fail(*fault);
  if (arguments->seamless) {
    if (const auto fault = SeamlessFault(offset, picture.size())) {
      return Fail("the seamless blender cannot take the picture: " + *fault);
    }
  }

  const int width =
      arguments->width != 0 ? arguments->width : std::clamp(picture.cols, kMinWidth, kMaxWidth);
  cv::Mat panorama(width / 2, width, CV_8UC3, cv::Scalar::all(0));
  const std::string extension = std::filesystem::path(arguments->output).extension().string();
  // Every writer took the probe's size; below it one may refuse a panorama (OpenJPEG does below 32
  // pixels on a side), which a black picture of the same size shows before the stitch.
  if ((panorama.cols < kProbeWidth || panorama.rows < kProbeHeight) &&
      !Encode(extension, panorama)) {
    return Fail(WriterRefusal(arguments->output, extension, panorama) + NarrowRemedy(extension));
  }
  const std::string failure = arguments->seamless
                                  ? StitchSeamless(arguments->offset, picture, panorama)
                                  : StitchWithTemplate(arguments->offset, picture, panorama);
  if (!failure.empty()) return Fail(failure);

  const auto encoded = Encode(extension, panorama);
  if (!encoded) return Fail(WriterRefusal(arguments->output, extension, panorama));
  // A new file takes the place of the old one only once all of it is written, so a failure leaves
  // that as it was. The old one is written in place only where no new file can take its place
  // with the same access: where the folder takes no new file or lets none take the old one's place
  // (a sticky folder, for another user's file), or where a new file would be refused the old one's
  // owner, group, ACL or attributes (base/file.h gives the cases); there the room for the panorama
  // is had before the file changes.
  const Written written = WriteWithoutStops(arguments->output, *encoded);
  if (written.error != 0 && written.landed) {
    Fail("wrote " + arguments->output +
         ", but its flush to the device failed: " + std::strerror(written.error) +
         "; the new panorama is in place but may not outlast a power cut");
    return kNotOnTheDevice;
  }
  if (written.error != 0) {
    return Fail("could not write " + arguments->output + ": " + std::strerror(written.error));
  }
  return 0;
}
