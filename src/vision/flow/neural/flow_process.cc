/*
 * Moves pixels between OpenCV images and the planar floats of a feature map, and draws or applies
 * a finished flow. ImageToFeatureMap and FeatureMapToImage test the layout first, then hand one
 * task per channel to PerChannel, whose tasks run the strided converters on raw pointers. Those
 * converters test nothing themselves, so sizes and strides must be right when they are called. The
 * channels write disjoint elements, which is why the tasks share their buffers without a lock.
 */
#include "vision/flow/neural/flow_process.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "vision/flow/neural/thread_pool.h"

namespace hqz::flow {
namespace {

constexpr int kEmpty = 2;
constexpr int kBadLayout = 5;
constexpr int kNoData = 148;

// With crossed bounds the maximum wins: 5 with minimum 10 and maximum 0 becomes 10, then 0.
float Clamp(float value, float minimum, float maximum) {
  // Written so that a NaN passes through unchanged.
  if (minimum > value) value = minimum;
  if (maximum < value) value = maximum;
  return value;
}

bool Bad(const cv::Mat& m) { return m.channels() > 1 || !m.isContinuous(); }

// Runs one task per channel at once: channel 0 on the calling thread, the others on a pool of
// their own, and waits for all of them in channel order.
template <typename Task>
void PerChannel(int channels, const Task& task) {
  if (channels <= 1) {
    if (channels == 1) task(0);
    return;
  }
  std::vector<std::future<void>> results;
  ThreadPool pool(channels - 1);
  // With 3 channels the pool has 2 threads, for channels 1 and 2, while channel 0 runs here.
  for (int c = 1; c < channels; ++c) results.push_back(pool.enqueue(task, c));
  task(0);
  // get() also rethrows what a task threw. The wait must come before returning, as the tasks refer
  // to local variables of the callers.
  for (auto& r : results) r.get();
}

}  // namespace

void ScaleClampFloats(const float* src, float* dst, int rows, int cols, int src_stride,
                      int dst_stride, float minimum, float maximum, float scale) {
  const size_t n = static_cast<size_t>(rows) * cols;
  for (size_t k = 0; k < n; ++k) {
    // Scaling comes before the bounds, so these are in output units. Strides of 3 and 1 pick one
    // channel out of three-channel pixels, 1 and 3 put it back.
    dst[k * dst_stride] = Clamp(scale * src[k * src_stride], minimum, maximum);
  }
}

void ByteToFloatPlane(const uint8_t* src, float* dst, int rows, int cols, int src_stride,
                      int dst_stride, float scale, float mean) {
  const size_t n = static_cast<size_t>(rows) * cols;
  // No bounds are applied: with mean 127.5 and scale 1/127.5 the bytes 0 to 255 become -1 to 1.
  for (size_t k = 0; k < n; ++k) dst[k * dst_stride] = (src[k * src_stride] - mean) * scale;
}

// The channel offset is added inside, so both pointers are the starts of whole buffers;
// ScaleClampFloats instead expects pointers already moved to the channel.
void ByteToBytePlane(const uint8_t* src, uint8_t* dst, int c, int rows, int cols, int src_stride,
                     float scale, float maximum) {
  const size_t n = static_cast<size_t>(rows) * cols;
  uint8_t* plane = dst + static_cast<size_t>(c) * n;
  for (size_t k = 0; k < n; ++k) {
    // The cast drops the fraction, so 254.9 gives 254. The maximum must not exceed 255, since a
    // float outside the byte's range has no defined conversion.
    plane[k] = static_cast<uint8_t>(Clamp(scale * src[c + k * src_stride], 0.0f, maximum));
  }
}

void BytePlaneToInterleaved(const uint8_t* src, uint8_t* dst, int c, int rows, int cols,
                            int dst_stride, float scale, float minimum, float maximum) {
  const size_t n = static_cast<size_t>(rows) * cols;
  const uint8_t* plane = src + static_cast<size_t>(c) * n;
  for (size_t k = 0; k < n; ++k) {
    dst[c + k * dst_stride] = static_cast<uint8_t>(Clamp(scale * plane[k], minimum, maximum));
  }
}

void FloatToFloatPlane(const float* src, float* dst, int c, int rows, int cols, int src_stride,
                       float scale, float minimum, float maximum) {
  const size_t n = static_cast<size_t>(rows) * cols;
  float* plane = dst + static_cast<size_t>(c) * n;
  for (size_t k = 0; k < n; ++k)
    plane[k] = Clamp(scale * src[c + k * src_stride], minimum, maximum);
}

void FloatPlaneToInterleaved(const float* src, float* dst, int c, int rows, int cols,
                             int dst_stride, float scale, float minimum, float maximum) {
  const size_t n = static_cast<size_t>(rows) * cols;
  const float* plane = src + static_cast<size_t>(c) * n;
  for (size_t k = 0; k < n; ++k)
    dst[c + k * dst_stride] = Clamp(scale * plane[k], minimum, maximum);
}

int FlowProcess::CheckImages(const cv::Mat& image0, const cv::Mat& image1) const {
  if (image0.empty() || image1.empty()) return kEmpty;
  if (Bad(image0) || Bad(image1)) return kBadLayout;
  if (image0.size() != image1.size()) return kBadLayout;
  return 0;
}

int FlowProcess::CheckStitchImages(const cv::Mat& image0, const cv::Mat& image1,
                                   const cv::Mat& mask) const {
  if (image0.empty()) {
    if (image1.empty()) return kEmpty;
    if (Bad(image1)) return kBadLayout;
  } else if (const int r = CheckImages(image0, image1); r != 0) {
    return r;
  }
  if (mask.empty()) return kEmpty;
  if (Bad(mask) || mask.size() != image0.size()) return kBadLayout;
  return 0;
}

void FlowProcess::AlignSize(const cv::Size& in, cv::Size& out) const {
  const int a = config_.alignment;
  // With alignment 32, a side of 33 gives 65 - 0 - 1 = 64, and 64 gives 96 - 31 - 1 = 64, so an
  // aligned side stays as it is. The alignment is a divisor and must not be 0.
  const auto align = [a](int v) { return a + v - ((a + v - 1) % a) - 1; };
  out = cv::Size(align(in.width), align(in.height));
}

int FlowProcess::ImageToFeatureMap(const cv::Mat& image,
                                   const std::shared_ptr<FeatureMap<float>>& map, int channels,
                                   float minimum, float maximum, float scale, float mean) const {
  if (image.empty() || !map) return kNoData;
  const int H = map->GetHeight();
  const int W = map->GetWidth();
  // The conversion reads H x W pixels of `channels` values, and writes `channels` planes.
  if (!image.isContinuous() || image.cols != W || image.rows != H || image.channels() != channels ||
      map->GetChannels() < channels) {
    return kNoData;
  }
  float* data = map->GetData();
  const size_t plane = static_cast<size_t>(H) * W;
  // The depth chooses the arithmetic: floats use the scale and the bounds and ignore the mean,
  // bytes use the mean and the scale and ignore the bounds.
  const bool as_floats = image.depth() == CV_32F;
  if (!as_floats && image.depth() != CV_8U) return kNoData;
  PerChannel(channels, [&](int c) {
    if (as_floats) {
      // Value c of pixel k lies at k * channels + c: with 3 channels, channel 1 of pixel 2 is
      // element 7 and goes to element 2 of plane 1.
      ScaleClampFloats(image.ptr<float>() + c, data + c * plane, H, W, channels, 1, minimum,
                       maximum, scale);
    } else {
      ByteToFloatPlane(image.ptr<uint8_t>() + c, data + c * plane, H, W, channels, 1, scale, mean);
    }
  });
  return 0;
}

int FlowProcess::FeatureMapToImage(const std::shared_ptr<FeatureMap<float>>& map, cv::Mat& image,
                                   int channels, float minimum, float maximum, double scale_x,
                                   double scale_y) const {
  if (!map || image.empty()) return kNoData;
  const int H = map->GetHeight();
  const int W = map->GetWidth();
  // The image must be allocated already and may have more pixels than the map; the surplus at its
  // end stays untouched.
  if (image.depth() != CV_32F || image.channels() != channels || !image.isContinuous() ||
      image.total() < static_cast<size_t>(H) * W || map->GetChannels() < channels) {
    return kNoData;
  }
  const float* data = map->GetData();
  const size_t plane = static_cast<size_t>(H) * W;
  float* out = image.ptr<float>();
  PerChannel(channels, [&](int c) {
    const float scale = static_cast<float>(c % 2 == 0 ? scale_x : scale_y);
    ScaleClampFloats(data + c * plane, out + c, H, W, 1, channels, minimum, maximum, scale);
  });
  return 0;
}

void FlowProcess::FlowToColor(const cv::Mat& flow, cv::Mat& colour) {
  // The wheel has 15 + 6 + 4 + 11 + 13 + 6 = 55 colours, from red through yellow, green, cyan,
  // blue and magenta back towards red.
  std::vector<cv::Vec3i> wheel;
  for (int i = 0; i < 15; ++i) wheel.emplace_back(255, 17 * i, 0);
  for (int i = 0; i < 6; ++i) wheel.emplace_back(255 - 255 * i / 6, 255, 0);
  for (int i = 0; i < 4; ++i) wheel.emplace_back(0, 255, 255 * i / 4);
  for (int i = 0; i < 11; ++i) wheel.emplace_back(0, 255 - 255 * i / 11, 255);
  for (int i = 0; i < 13; ++i) wheel.emplace_back(255 * i / 13, 0, 255);
  for (int i = 0; i < 6; ++i) wheel.emplace_back(255, 0, 255 - 255 * i / 6);
  constexpr float kUnknown = 100000.0f;
  // Both are read and written pixel by pixel: the flow must be pairs of floats, and a colour
  // image of another size or type is made anew rather than written past its end.
  CV_Assert(flow.empty() || flow.type() == CV_32FC2);
  colour.create(flow.size(), CV_8UC3);
  // Unknown vectors are zeroed in a copy, so the caller's flow keeps its values.
  cv::Mat copy = flow.clone();
  // Starts above zero, so that a flow of zeros does not divide by zero below.
  float maxrad = 1e-10f;
  for (auto it = copy.begin<cv::Vec2f>(); it != copy.end<cv::Vec2f>(); ++it) {
    const float r = std::sqrt((*it)[0] * (*it)[0] + (*it)[1] * (*it)[1]);
    // A vector without a length (NaN) is as unknown as a very long one.
    if (!(r <= kUnknown)) {
      *it = cv::Vec2f(0, 0);
    } else {
      maxrad = std::max(maxrad, r);
    }
  }
  const int cols = static_cast<int>(wheel.size());
  for (int y = 0; y < copy.rows; ++y) {
    for (int x = 0; x < copy.cols; ++x) {
      const cv::Vec2f f = copy.at<cv::Vec2f>(y, x);
      const float rad = std::sqrt(f[0] * f[0] + f[1] * f[1]) / maxrad;
      const float a = std::atan2(-f[1], -f[0]) / 3.1415925f;
      // Turns the angle, -1 to 1, into a wheel position from 0 to 54. The vector (-1, 0) has a = 0
      // and fk = 27, and entry 27 is (0, 209, 255).
      const float fk = (a + 1) * 0.5f * (cols - 1);
      const int k0 = static_cast<int>(fk);
      const float frac = fk - k0;
      // The neighbour of entry 54 is entry 0, which closes the circle.
      const int k1 = k0 + 1 == cols ? 0 : k0 + 1;
      cv::Vec3b& out = colour.at<cv::Vec3b>(y, x);
      for (int j = 0; j < 3; ++j) {
        float col = (1 - frac) * wheel[k0][j] / 255.0f + frac * wheel[k1][j] / 255.0f;
        // Short vectors fade to white: length 0 gives 1 in each component, the longest vector the
        // wheel's colour itself.
        col = rad <= 1 ? 1 - rad * (1 - col) : col * 0.75f;
        out[j] = static_cast<uint8_t>(static_cast<int>(255 * col));
      }
    }
  }
}

void FlowProcess::WarpByFlow(const cv::Mat& source, const cv::Mat& flow, cv::Mat& destination) {
  CV_Assert(flow.empty() || flow.type() == CV_32FC2);
  cv::Mat map(flow.size(), CV_32FC2);
  for (int i = 0; i < flow.rows; ++i) {
    for (int j = 0; j < flow.cols; ++j) {
      const cv::Vec2f f = flow.at<cv::Vec2f>(i, j);
      // remap wants absolute positions in the source. A flow of (2, 0) at x = 10 reads source x =
      // 12, so the picture moves 2 pixels left.
      map.at<cv::Vec2f>(i, j) = cv::Vec2f(j + f[0], i + f[1]);
    }
  }
  cv::remap(source, destination, map, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_REPLICATE,
            cv::Scalar(0));
}

}  // namespace hqz::flow
