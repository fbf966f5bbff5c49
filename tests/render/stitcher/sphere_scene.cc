/*
 * Exchanges files with a Python script through the scene's temporary directory. The constructor
 * writes the lens parameters, Render has the script draw the pictures from them, and the scoring
 * methods write raw maps there and parse the numbers the script prints. Render has to run before
 * any scoring, since the scores concern the last rendered pictures. The free functions at the end
 * wrap such pictures as the frames and times a stitcher takes.
 */
#include "sphere_scene.h"

#include <cstring>
#include <fstream>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "lens/offset/lens_offset.h"
#include "media/ffmpeg/frame_util.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "stabilizer/warp/lens_setup.h"
#include "support/process.h"

namespace qelrender::testing {
namespace {

// Writing row by row drops any padding between rows. The file has no header, so the script gets
// the map size as arguments.
void WriteMat(const std::string& path, const cv::Mat& m) {
  std::ofstream out(path, std::ios::binary);
  for (int r = 0; r < m.rows; ++r) {
    out.write(reinterpret_cast<const char*>(m.ptr(r)),
              static_cast<std::streamsize>(m.cols * m.elemSize()));
  }
}

// Seventeen significant digits bring a double back exactly when parsed; a stream's default of six
// would not.
std::string Fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.17g", v);
  return text;
}

}  // namespace

// `lensFile_` is built from `dir_`, so `dir_` must stay declared first. An offset that does not
// parse leaves no lens file.
SphereScene::SphereScene(const std::string& offset) : lensFile_(dir_ / "lenses.txt") {
  tvq::LensOffsets lenses;
  if (tvq::ParseOffsetString(offset, lenses) != tvq::kOffsetOk) return;
  std::ofstream out(lensFile_);
  for (size_t i = 0; i < lenses.size(); ++i) {
    // One line of 19 numbers per lens: nine rotation entries row by row, centre, focal lengths,
    // four distortion coefficients, then the picture size.
    const tvq::LensOffset& lens = lenses[i];
    const Eigen::Matrix3d r = calmtrack::LensRotation(lenses, i).toRotationMatrix();
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) out << Fixed(r(a, b)) << ' ';
    }
    out << Fixed(lens.center.x()) << ' ' << Fixed(lens.center.y()) << ' ' << Fixed(lens.fx) << ' '
        << Fixed(lens.fy);
    for (int k = 0; k < 4; ++k) out << ' ' << Fixed(lens.distortion[k]);
    out << ' ' << lens.width << ' ' << lens.height << '\n';
  }
}

std::vector<cv::Mat> SphereScene::Render(double turnDegrees, double parallaxDegrees,
                                         double degreesPerSecond, double sweepSeconds) const {
  support::CommandOutput({support::kPython, SPHERE_FIXTURE, "render", lensFile_, dir_.path(),
                          Fixed(turnDegrees), Fixed(parallaxDegrees), Fixed(degreesPerSecond),
                          Fixed(sweepSeconds)});
  std::vector<cv::Mat> images;
  for (int i = 0; i < 2; ++i) {
    const std::string bytes = support::ReadFile(dir_ / ("lens" + std::to_string(i) + ".u8"));
    cv::Mat image(kLensSize, kLensSize, CV_8UC1);
    // A new Mat is continuous, so one copy fills it; the minimum keeps the copy within both
    // buffers, at most 480 * 480 = 230400 bytes.
    std::memcpy(image.data, bytes.data(), std::min(bytes.size(), image.total()));
    images.push_back(image);
  }
  return images;
}

double SphereScene::Score(const cv::Mat& left, const cv::Mat& right, const cv::Mat& alpha,
                          double turnDegrees) const {
  WriteMat(dir_ / "left.f32", left);
  WriteMat(dir_ / "right.f32", right);
  WriteMat(dir_ / "alpha.f32", alpha);
  // Only the left map's size is passed, so the right map and alpha must match it.
  const auto psnr = support::ParseNumbers(support::CommandOutput(
      {support::kPython, SPHERE_FIXTURE, "score", lensFile_, dir_.path(), std::to_string(left.rows),
       std::to_string(left.cols), Fixed(turnDegrees)}));
  // Without a number the score is 0 dB, which fails a check for a minimum PSNR.
  return psnr.empty() ? 0 : psnr[0];
}

double SphereScene::Score(const StitchResult& result, double turnDegrees) const {
  cv::Mat left, right;
  SplitUVMap(*result.uvLookupMap, false, left, right);
  const ImageCPUData& a = *result.alphaLookupMap;
  // This header borrows the result's memory without copying; the cast is needed because the
  // constructor takes a mutable pointer, and the data is only read.
  const cv::Mat alpha(static_cast<int>(a.GetHeight()), static_cast<int>(a.GetWidth()), CV_32FC1,
                      const_cast<uint8_t*>(a.Data()));
  return Score(left, right, alpha, turnDegrees);
}

double SphereScene::SeamDifference(const StitchResult& result) const {
  // Called for the map files it leaves behind; the score itself is dropped.
  Score(result);
  const auto difference = support::ParseNumbers(
      support::CommandOutput({support::kPython, SPHERE_FIXTURE, "seam", lensFile_, dir_.path(),
                              std::to_string(result.uvLookupMap->GetHeight()),
                              std::to_string(result.uvLookupMap->GetWidth())}));
  // A mean absolute difference cannot be negative, so -1 marks missing output.
  return difference.empty() ? -1 : difference[0];
}

std::vector<double> SphereScene::FusedSeam(const StitchResult& result, const FusionInfo& fusion,
                                           int channel, double gain) const {
  Score(result);
  for (const auto& [name, image] : {std::pair{"fusion_left.f32", fusion.leftFusionMapData},
                                    std::pair{"fusion_right.f32", fusion.rightFusionMapData}}) {
    // The stream closes at the end of each pass, so both files are complete before the script
    // starts.
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image->Data()),
              static_cast<std::streamsize>(image->Size()));
  }
  return support::ParseNumbers(support::CommandOutput(
      {support::kPython, SPHERE_FIXTURE, "fused", lensFile_, dir_.path(),
       std::to_string(result.uvLookupMap->GetHeight()),
       std::to_string(result.uvLookupMap->GetWidth()), std::to_string(channel), Fixed(gain)}));
}

tvq::FramePtr YuvFrame(const cv::Mat& grey, int format) {
  tvq::FramePtr frame = tvq::NewAVFrame(grey.cols, grey.rows, format, 32);
  if (format == AV_PIX_FMT_RGBA) {
    // The Mat already has the size and type that merge produces, so the pixels land in the frame's
    // own buffer. Rows may be padded, hence the explicit linesize.
    cv::Mat rgba(grey.rows, grey.cols, CV_8UC4, frame->data[0], frame->linesize[0]);
    cv::Mat channels[] = {grey, grey, grey, cv::Mat(grey.size(), CV_8UC1, cv::Scalar(255))};
    cv::merge(channels, 4, rgba);
    return frame;
  }
  grey.copyTo(cv::Mat(grey.rows, grey.cols, CV_8UC1, frame->data[0], frame->linesize[0]));
  // Rounds up, so 5 luma rows get 3 chroma rows.
  const int chromaRows = (grey.rows + 1) / 2;
  if (format == AV_PIX_FMT_NV12) {
    // U and V bytes alternate, so a chroma row is as wide as a luma row; 128 is zero chroma for
    // both.
    cv::Mat(chromaRows, grey.cols, CV_8UC1, frame->data[1], frame->linesize[1]).setTo(128);
  } else {
    for (int p = 1; p < 3; ++p) {
      cv::Mat(chromaRows, (grey.cols + 1) / 2, CV_8UC1, frame->data[p], frame->linesize[p])
          .setTo(128);
    }
  }
  return frame;
}

std::shared_ptr<FrameTextureData> FrameOf(const std::vector<cv::Mat>& lenses, bool twoTextures,
                                          int frameNumber, int format) {
  std::vector<cv::Mat> pictures;
  if (twoTextures) {
    pictures = lenses;
  } else {
    cv::Mat joined;
    cv::hconcat(lenses[0], lenses[1], joined);
    pictures.push_back(joined);
  }
  std::vector<TextureData> entries;
  for (const cv::Mat& picture : pictures) {
    auto sample = std::make_shared<tvq::MediaSample>(YuvFrame(picture, format));
    tvq::MediaSampleMeta& meta = *sample->GetMeta();
    // The keys are the same for each frame number; the time tells frames apart, 100 ms for frame
    // 3.
    meta.frameKeyA = 1;
    meta.frameKeyB = 2;
    meta.frameKeyC = 3;
    meta.ptsMs = frameNumber * 1000.0 / 30;
    meta.clipTime = tvq::ClipTime(0, meta.ptsMs);
    TextureData entry;
    entry.sample = sample;
    entries.push_back(std::move(entry));
  }
  return std::make_shared<FrameTextureData>(std::move(entries));
}

tvq::ClipTime TimeOf(int frameNumber) {
  tvq::ClipTime time(0, frameNumber * 1000.0 / 30);
  // FakeStabilizer reads its gyro time from `clipSrcTime`, so this field has to be set too.
  time.clipSrcTime = time.segmentSrcTime;
  return time;
}

}  // namespace qelrender::testing
