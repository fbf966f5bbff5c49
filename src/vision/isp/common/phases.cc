/*
 * Copies pixels between an interleaved image and its phases, row by row on the workers. Both
 * directions use the same index arithmetic, so a merge with threshold 0 puts back what a split
 * took out. Arguments are checked before any pixel is written.
 */
#include "vision/isp/common/phases.h"

#include <cstdlib>

#include "vision/isp/common/cells.h"

namespace hqc::isp {
namespace {

bool IsValid(const cv::Mat& image, int nx, int ny) {
  return !image.empty() && nx >= 1 && ny >= 1 && image.depth() == CV_8U;
}

}  // namespace

Status SplitPhaseImages(const cv::Mat& image, int nx, int ny, std::vector<cv::Mat>& phases) {
  if (!IsValid(image, nx, ny)) return Status(kInvalidParam);
  // Division rounds down: 7 columns with nx = 2 give phases 3 wide, and column 6 is not copied.
  const int width = image.cols / nx, height = image.rows / ny, channels = image.channels();
  phases.resize(static_cast<size_t>(nx) * ny);
  // Allocated before the loop, so that the workers only write into existing rows, each y its own.
  for (cv::Mat& phase : phases) phase.create(height, width, image.type());
  ForEachRow(height, [&](int y) {
    for (int j = 0; j < ny; ++j) {
      const uint8_t* in = image.ptr<uint8_t>(y * ny + j);
      for (int k = 0; k < nx; ++k) {
        uint8_t* out = phases[k + j * nx].ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) {
          for (int l = 0; l < channels; ++l) {
            out[x * channels + l] = in[(x * nx + k) * channels + l];
          }
        }
      }
    }
  });
  return Status();
}

Status MergePhaseImages(cv::Mat& image, int nx, int ny, const std::vector<cv::Mat>& phases,
                        int threshold) {
  if (!IsValid(image, nx, ny)) return Status(kInvalidParam);
  // nx and ny are at least 1 here, so a matching count also means phases[0] exists.
  if (phases.size() != static_cast<size_t>(nx) * ny) return Status(kInvalidParam);
  const cv::Size size = phases[0].size();
  for (const cv::Mat& phase : phases) {
    if (phase.size() != size || phase.type() != image.type()) return Status(kInvalidParam);
  }
  if (size.height * ny > image.rows || size.width * nx > image.cols) return Status(kInvalidParam);
  const int channels = image.channels();
  ForEachRow(size.height, [&](int y) {
    for (int j = 0; j < ny; ++j) {
      uint8_t* out = image.ptr<uint8_t>(y * ny + j);
      for (int k = 0; k < nx; ++k) {
        const uint8_t* in = phases[k + j * nx].ptr<uint8_t>(y);
        for (int x = 0; x < size.width; ++x) {
          for (int l = 0; l < channels; ++l) {
            const int v = in[x * channels + l];
            uint8_t& t = out[(x * nx + k) * channels + l];
            // The subtraction is done in int, so it cannot wrap: with threshold 4, 14 against 10
            // keeps the image's value and 15 against 10 replaces it.
            if (threshold == 0 || std::abs(t - v) > threshold) t = static_cast<uint8_t>(v);
          }
        }
      }
    }
  });
  return Status();
}

}  // namespace hqc::isp
