#include "render/stitcher/cv_util.h"

#include <libyuv.h>

#include <opencv2/core/cuda.hpp>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "media/ffmpeg/frame_util.h"
#include "media/toolbox/hwaccel/device_info_manager.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace qelrender {

bool CheckCudaAvailable() {
  if (!tvq::DeviceInfoManager::GetInstance().HasNvidiaGpu()) {
    LOG(I) << "current has no nvidia graphic cards, skip cuda init";
    return false;
  }
  bool usable = false;
  try {
    const int device = cv::cuda::getDevice();
    usable =
        cv::cuda::getCudaEnabledDeviceCount() > 0 && cv::cuda::DeviceInfo(device).isCompatible();
  } catch (const cv::Exception&) {
    return false;
  }
  if (!usable) LOG(I) << "no comptiable device for cuda accel";
  return usable;
}

void MergeUVMap(const cv::Mat& leftUVMap, const cv::Mat& rightUVMap, float* destination) {
  CHECK(leftUVMap.type() == CV_32FC2);
  CHECK(rightUVMap.type() == CV_32FC2);
  CHECK(rightUVMap.rows >= leftUVMap.rows && rightUVMap.cols >= leftUVMap.cols)
      << "right map " << rightUVMap.cols << "x" << rightUVMap.rows << " smaller than left "
      << leftUVMap.cols << "x" << leftUVMap.rows;
  const int rows = leftUVMap.rows;
  const int cols = leftUVMap.cols;
  for (int r = 0; r < rows; ++r) {
    const auto* left = leftUVMap.ptr<cv::Vec2f>(r);
    const auto* right = rightUVMap.ptr<cv::Vec2f>(r);
    float* out = destination + static_cast<size_t>(r) * cols * 4;
    for (int c = 0; c < cols; ++c) {
      out[0] = left[c][0];
      out[1] = left[c][1];
      out[2] = right[c][0];
      out[3] = right[c][1];
      out += 4;
    }
  }
}

cv::Mat ConvertTo2FisheyeMergedMap(const cv::Mat& map, bool isLeft) {
  CHECK(map.type() == CV_32FC2);
  cv::Mat merged(map.rows, map.cols, CV_32FC2);
  const float shift = isLeft ? 0.0f : 0.5f;
  for (int r = 0; r < map.rows; ++r) {
    const auto* in = map.ptr<cv::Vec2f>(r);
    auto* out = merged.ptr<cv::Vec2f>(r);
    for (int c = 0; c < map.cols; ++c) out[c] = cv::Vec2f(in[c][0] * 0.5f + shift, in[c][1]);
  }
  return merged;
}

namespace {

// Whether the planes hold what the conversion reads: 8-bit samples, a luma plane with pixels, and
// chroma planes of at least half its size, rounded up, two bytes a sample for interleaved UV.
bool PlanesFit(const std::vector<cv::Mat>& yuv) {
  const cv::Mat& y = yuv[0];
  if (y.empty() || y.depth() != CV_8U || y.channels() != 1) return false;
  const int chromaRows = (y.rows + 1) / 2;
  const size_t chromaBytes = static_cast<size_t>((y.cols + 1) / 2) * (yuv.size() == 2 ? 2 : 1);
  for (size_t i = 1; i < yuv.size(); ++i) {
    const cv::Mat& plane = yuv[i];
    if (plane.depth() != CV_8U || plane.rows < chromaRows ||
        static_cast<size_t>(plane.cols) * plane.elemSize() < chromaBytes) {
      return false;
    }
  }
  return true;
}

}  // namespace

cv::Mat YUV2BGR(const std::vector<cv::Mat>& yuv, bool fullRange) {
  CHECK(yuv.size() == 3 || yuv.size() == 2) << "yuv.size() == 3";
  const cv::Mat& y = yuv[0];
  const int width = y.cols;
  const int height = y.rows;
  if (!PlanesFit(yuv)) {
    LOG(E) << "yuv planes of a " << width << "x" << height << " picture, types " << y.type()
           << " and " << yuv[1].type() << ", chroma " << yuv[1].cols << "x" << yuv[1].rows
           << ", make no bgr image";
    return {};
  }
  const auto stride = [](const cv::Mat& plane) { return static_cast<int>(plane.step[0]); };
  // libyuv names byte orders from the lowest address last: its "ABGR" is R, G, B, A in memory.
  cv::Mat rgba(height, width, CV_8UC4);
  // Limited range uses the BT.601 matrix, full range its JPEG form.
  const auto i420 = fullRange ? libyuv::J420ToABGR : libyuv::I420ToABGR;
  if (yuv.size() == 3) {
    i420(y.data, stride(y), yuv[1].data, stride(yuv[1]), yuv[2].data, stride(yuv[2]), rgba.data,
         stride(rgba), width, height);
  } else if (!fullRange) {
    libyuv::NV12ToABGR(y.data, stride(y), yuv[1].data, stride(yuv[1]), rgba.data, stride(rgba),
                       width, height);
  } else {
    tvq::FramePtr planar = tvq::NewAVFrame(width, height, AV_PIX_FMT_YUVJ420P, 1);
    CHECK(planar != nullptr && planar->data[0] != nullptr);
    libyuv::NV12ToI420(y.data, stride(y), yuv[1].data, stride(yuv[1]), planar->data[0],
                       planar->linesize[0], planar->data[1], planar->linesize[1], planar->data[2],
                       planar->linesize[2], width, height);
    i420(planar->data[0], planar->linesize[0], planar->data[1], planar->linesize[1],
         planar->data[2], planar->linesize[2], rgba.data, stride(rgba), width, height);
  }
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  return bgr;
}

cv::Mat RescaleUVMap(const cv::Mat& map, cv::Vec2f scale, float xOrigin) {
  if (map.type() != CV_32FC2) return map.clone();
  cv::Mat out(map.size(), CV_32FC2);
  cv::parallel_for_(cv::Range(0, map.rows), [&](const cv::Range& rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      const auto* in = map.ptr<cv::Vec2f>(r);
      auto* to = out.ptr<cv::Vec2f>(r);
      for (int c = 0; c < map.cols; ++c) {
        const cv::Vec2f v = in[c];
        to[c] = (v[0] > 0 || v[1] > 0)
                    ? cv::Vec2f((v[0] - xOrigin) * scale[0] + xOrigin, v[1] * scale[1])
                    : v;
      }
    }
  });
  return out;
}

cv::Vec2f LastPixelToSizeScale(int width, int height) {
  if (width < 2 || height < 2) return {1.0f, 1.0f};
  return {static_cast<float>(width - 1) / static_cast<float>(width),
          static_cast<float>(height - 1) / static_cast<float>(height)};
}

}  // namespace qelrender
