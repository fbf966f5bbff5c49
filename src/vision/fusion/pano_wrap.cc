/*
 * Handles the horizontal wrap of panoramas, whose first and last columns are neighbours on the
 * sphere. Images are widened with margins copied from the opposite side, and folding cuts the
 * centre out again while fading the margins into its edges, so that work done on the wide image
 * leaves no step at the wrap. Folding takes the centre as twice the row count, so it suits only
 * images that were 2:1 before widening. Rotation samples a copy padded by one column on each side,
 * and the tables built here shift x by one to match. The functions share no state.
 */
#include "vision/fusion/pano_wrap.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/fusion/sphere_rotation.h"

namespace hqc {
namespace internal {

// Lets linear sampling across the wrap find its true neighbour: a row 0 1 2 3 becomes 3 0 1 2 3 0.
// Column x of the source is column x + 1 here.
void PadWrapColumn(const cv::Mat& source, cv::Mat& padded) {
  const int width = source.cols;
  padded.create(source.rows, width + 2, source.type());
  source.copyTo(padded.colRange(1, width + 1));
  source.col(width - 1).copyTo(padded.col(0));
  source.col(0).copyTo(padded.col(width + 1));
}

}  // namespace internal

namespace {

// Expects a destination that is already 2 * margin wider and a margin no larger than the width.
// With 10 columns and a margin of 2, columns 0 and 1 take source columns 8 and 9, and columns 12
// and 13 take 0 and 1.
void CopyWidened(const cv::Mat& source, cv::Mat& destination, int margin) {
  const int width = source.cols;
  source.copyTo(destination.colRange(margin, margin + width));
  if (margin <= 0) return;
  source.colRange(0, margin).copyTo(destination.colRange(width + margin, width + 2 * margin));
  source.colRange(width - margin, width).copyTo(destination.colRange(0, margin));
}

// Blends the margins of `widened` into `destination` (its centre) in rows first..last.
void BlendMargins(const cv::Mat& widened, cv::Mat& destination, int first, int last) {
  const int centre = 2 * widened.rows;
  const int margin = (widened.cols - centre) / 2;
  if (margin <= 0 || last < first) return;
  // The left margin repeats the panorama's right edge and the right margin its left edge, so each
  // is blended into the opposite side of the centre.
  const cv::Mat left = widened.colRange(0, margin).clone();
  const cv::Mat right = widened.colRange(widened.cols - margin, widened.cols).clone();
  const int channels = widened.channels();
  const float twice = 2.0f * static_cast<float>(margin);
  for (int row = first; row <= last; ++row) {
    uint8_t* out = destination.ptr<uint8_t>(row);
    const uint8_t* l = left.ptr<uint8_t>(row);
    const uint8_t* r = right.ptr<uint8_t>(row);
    for (int j = 0; j < margin; ++j) {
      // The centre's own share grows inwards from one half at the wrap: with a margin of 10 it is
      // 0.5 at column 0 and 0.75 at column 5.
      const float a = static_cast<float>(j) / twice + 0.5f;
      const float b = 1 - a;
      for (int c = 0; c < channels; ++c) {
        uint8_t& value = out[j * channels + c];
        value = static_cast<uint8_t>(static_cast<int>(r[j * channels + c] * b + value * a));
      }
    }
    for (int j = centre - margin; j < centre; ++j) {
      const int d = j - (centre - margin);
      // The right edge mirrors this, falling from 1 at the inner end to 0.55 in the last column
      // for a margin of 10, so both edges meet at nearly equal shares.
      const float a = 1 - static_cast<float>(d) / twice;
      const float b = 1 - a;
      for (int c = 0; c < channels; ++c) {
        uint8_t& value = out[j * channels + c];
        value = static_cast<uint8_t>(static_cast<int>(l[d * channels + c] * b + value * a));
      }
    }
  }
}

// For 100 rows and 240 columns the centre is 200 wide and the margin 20. The clone keeps later
// blending from writing into the widened image.
void FoldCentre(const cv::Mat& widened, cv::Mat& destination) {
  const int centre = 2 * widened.rows;
  const int margin = (widened.cols - centre) / 2;
  destination = widened.colRange(margin, margin + centre).clone();
}

}  // namespace

// The maps set the output size, and their x values must count in the padded image, one more than
// in the source. Samples outside the padded image come out black.
void RotatePano(const cv::Mat& source, const cv::Mat& map_x, const cv::Mat& map_y,
                cv::Mat& destination) {
  cv::Mat padded;
  internal::PadWrapColumn(source, padded);
  cv::remap(padded, destination, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
}

// remap cannot work in place, hence the temporary. Copying back keeps pano's buffer when the maps
// have its size, so views of it see the result.
void RotatePanoInPlace(cv::Mat& pano, const cv::Mat& map_x, const cv::Mat& map_y) {
  cv::Mat turned;
  RotatePano(pano, map_x, map_y, turned);
  turned.copyTo(pano);
}

// Wraps at the sides and reflects at the top and bottom. The padding of half a kernel must not
// exceed the width; the padded columns that the side border affects are cut off at the end.
void WrapBoxBlur(cv::Size kernel, cv::Mat& image) {
  const int pad = kernel.width / 2;
  const int width = image.cols;
  cv::Mat padded(image.rows, width + 2 * pad, image.type());
  image.copyTo(padded.colRange(pad, pad + width));
  if (pad > 0) {
    image.colRange(width - pad, width).copyTo(padded.colRange(0, pad));
    image.colRange(0, pad).copyTo(padded.colRange(pad + width, width + 2 * pad));
  }
  cv::blur(padded, padded, kernel, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  padded.colRange(pad, pad + width).copyTo(image);
}

// Rounds the margin to whole columns: 200 columns and a ratio of 0.1 give 20 on each side, 240 in
// all. The destination must be a different Mat, since creating it would drop the source's pixels.
void WrapExtend(const cv::Mat& source, cv::Mat& destination, float ratio) {
  const float margin = std::rint(static_cast<float>(source.cols) * ratio);
  // Checked before it becomes an int, which NaN or a huge value would make undefined.
  if (!(margin >= 0 && margin <= static_cast<float>(source.cols))) {
    CV_Error(cv::Error::StsOutOfRange, "the margin ratio must give a margin within the width");
  }
  const int columns = static_cast<int>(margin);
  destination.create(source.rows, source.cols + 2 * columns, source.type());
  CopyWidened(source, destination, columns);
}

void WrapExtendInPlace(cv::Mat& image) {
  // The fraction is cut off here where WrapExtend rounds: 208 columns give a margin of 20, against
  // 21 there for a ratio of 0.1.
  const int margin = static_cast<int>(0.1f * static_cast<float>(image.cols));
  const cv::Mat copy = image.clone();
  image = cv::Mat::zeros(copy.rows, copy.cols + 2 * margin, copy.type());
  CopyWidened(copy, image, margin);
}

void FoldWrapMargins(const cv::Mat& widened, cv::Mat& destination) {
  FoldWrapMarginsRows(widened, destination, 0, widened.rows - 1);
}

// Both row limits are inclusive and are cut to the image. Rows outside them get the plain centre,
// which saves blending where only a band matters.
void FoldWrapMarginsRows(const cv::Mat& widened, cv::Mat& destination, int first, int last) {
  cv::Mat folded;
  FoldCentre(widened, folded);
  BlendMargins(widened, folded, std::max(first, 0), std::min(last, widened.rows - 1));
  // A destination that already fits is filled in its own buffer, so views into a larger image stay
  // connected; otherwise it takes over the new one.
  if (destination.size() == folded.size() && destination.type() == folded.type()) {
    folded.copyTo(destination);
  } else {
    destination = folded;
  }
}

void FoldWrapMarginsInPlace(cv::Mat& widened) {
  cv::Mat folded;
  FoldWrapMargins(widened, folded);
  widened = folded.clone();
}

// Computes for each output pixel the place to sample from: its angles become a unit vector, the
// matrix turns it, and the result goes back to angles and then to pixels. Column order is x, y in
// one two-channel table.
void GetSphereRotateMapC2(float a, float b, float c, cv::Size size, cv::Mat& table) {
  constexpr float kPi = 3.1415927f;
  constexpr float kTwoPi = 6.2831855f;
  const int width = size.width;
  const int height = size.height;
  table = cv::Mat::zeros(height, width, CV_32FC2);
  cv::Mat rotation;
  GetRotationMatrix(a, b, c, rotation);
  const cv::Matx33f r = rotation;
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  tbb::parallel_for(
      tbb::blocked_range<int>(0, height, 1), [&](const tbb::blocked_range<int>& rows) {
        for (int i = rows.begin(); i < rows.end(); ++i) {
          const float theta = static_cast<float>(i) * kPi / h;
          auto* out = table.ptr<cv::Vec2f>(i);
          for (int j = 0; j < width; ++j) {
            const float phi = static_cast<float>(j) * kTwoPi / w;
            const float vx = std::cos(phi) * std::sin(theta);
            const float vy = std::sin(phi) * std::sin(theta);
            const float vz = std::cos(theta);
            const float rx = r(0, 0) * vx + r(0, 1) * vy + r(0, 2) * vz;
            const float ry = r(1, 0) * vx + r(1, 1) * vy + r(1, 2) * vz;
            const float rz = r(2, 0) * vx + r(2, 1) * vy + r(2, 2) * vz;
            // The tiny term keeps the divisions here and below from dividing by zero, as at a pole
            // where rx and ry vanish. The clamps keep rounding from pushing acos out of its range.
            const float norm = std::sqrt(rx * rx + ry * ry + rz * rz + 1e-10f);
            const float t = std::acos(std::clamp(rz / norm, -1.0f, 1.0f));
            float p =
                std::acos(std::clamp(rx / std::sqrt(rx * rx + ry * ry + 1e-10f), -1.0f, 1.0f));
            // acos covers only half a turn, so the sign of ry picks the other half.
            if (ry < 0) p = kTwoPi - p;
            // The added 1 is the column that PadWrapColumn puts on the left. Without rotation and
            // with a width of 200, column 50 has p = pi / 2 and x = 50 + 1 = 51. The caps keep x
            // at most w and y at most h - 1.
            out[j] = {std::min(w - 1, w * p / kPi * 0.5f) + 1, std::min(h - 1, (h - 1) * t / kPi)};
          }
        }
      });
}

}  // namespace hqc
