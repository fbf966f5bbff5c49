// Stereo and cube outputs, and the colour-table blend.
//
// Cube images hold 3 x 2 faces of F x F pixels, F = columns / 3; each face is widened by 1 %
// about its centre so that neighbouring faces overlap at their seams.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/log.h"
#include "stitch/template/pass_support.h"
#include "stitch/template/samplers.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {
namespace {

using internal::kImageMode;
using internal::kMapMode;
using internal::LensViews;
using internal::NotServed;
using internal::PassFrame;
using internal::Round;
using internal::Truncate;
using internal::ViewsOf;
using internal::WithOutputType;

// Set to the double value of 2 pi; the angle in cubePixelToPano stays in double until the final
// cast to float.
constexpr double kTwoPi = 6.283185307179586;
// A face coordinate in [0, 1] is stretched by this factor about 0.5. With F = 1000 the last pixel
// centre, 0.9995, becomes 0.5 + 0.4995 * 1.01 = 1.0045, just past the face edge.
constexpr float kFaceWidening = 1.01f;
// The `layout` value of alphaBlend3d that puts lens 0 in the lower half; with other values lens 0
// goes on top.
constexpr int kLayoutLensZeroBelow = 4;
// The `param` value of alphaBlend3d_PanoLeftRight that puts lens 0 in the right half; with other
// values it goes left.
constexpr int kRightLensZero = 9;

// Faces whose maps jump across the panorama's seam or its poles.
bool UnwrapsFace(int face) { return face == 0 || face == 4 || face == 5; }

// The face size of an output that is exactly 3 x 2 faces, else 0.
int FaceSize(const cv::Mat& output) {
  // A 300 x 200 output gives 100. A 301 x 200 one gives 0, since the integer division loses a
  // column and the exact comparison then fails. The test f > 0 turns away empty outputs and those
  // under three columns.
  const int f = output.cols / 3;
  return f > 0 && output.cols == 3 * f && output.rows == 2 * f ? f : 0;
}

// Both cube blends call this before writing a pixel, so a refused output keeps its contents.
int CubeNotServed() {
  LOG(W) << "hqc: a cube output must be 3 x 2 square faces";
  return -1;
}

// Takes two lookups: the lens map read at panorama position (x, y) gives a position in the fisheye
// image, and the image is read there. The two reads use different sampling modes, so they must not
// be swapped.
template <typename E, int N>
cv::Vec<E, N> LensSample(const LensViews& views, int k, float x, float y) {
  cv::Vec2f uv(0, 0);
  SampleBilinearAt<kMapMode>(views.map[k], {x, y}, uv, 2);
  cv::Vec<E, N> p = cv::Vec<E, N>::all(0);
  SampleBilinearAt<kImageMode>(views.image[k], uv, p, N);
  return p;
}

// Reads lens alpha at a panorama position, not at a fisheye position, so it takes the same (x, y)
// as LensSample. The blends test it first and skip the two image lookups where it is not positive.
float AlphaAt(const SampledImage& alpha, float x, float y) {
  cv::Vec<float, 1> w(0.0f);
  SampleBilinearAt<kMapMode>(alpha, {x, y}, w, 1);
  return w[0];
}

}  // namespace

// Picks the face from the 3 x 2 cell holding (x, y), builds a direction on a cube of half-size
// 0.5, turns it by `by` and converts it to longitude and polar angle. The centre of the upper left
// face is (0, 0.5, 0): atan2 gives -pi / 2, so t = -0.25 becomes 0.75 and the result is column
// 0.75 W, row (H - 1) / 2.
void TemplateBlenderImpl::cubePixelToPano(float x, float y, float& outX, float& outY, int faceSize,
                                          int panoWidth, int panoHeight, const cv::Mat& by) const {
  const auto c = static_cast<float>(faceSize);
  // Maps pixel p of a face that starts at o to its widened face coordinate. The 0.5 added to p
  // samples at the pixel centre, which keeps the face symmetric about its middle.
  const auto s = [&](float p, float o) {
    return ((p - o + 0.5f) / c - 0.5f) * kFaceWidening + 0.5f;
  };
  // Each face fixes one component at plus or minus 0.5, so the direction has a non-zero length
  // before it is turned. The signs set how each face is oriented and must agree between
  // neighbours, or the edges of the cube no longer meet.
  cv::Vec3f d;
  if (y < c) {
    if (x < c) {
      d = {s(x, 0) - 0.5f, 0.5f, 0.5f - s(y, 0)};
    } else if (x < 2 * c) {
      d = {0.5f - s(x, c), -0.5f, 0.5f - s(y, 0)};
    } else {
      d = {0.5f - s(y, 0), s(x, 2 * c) - 0.5f, 0.5f};
    }
  } else if (x < c) {
    d = {s(y, c) - 0.5f, s(x, 0) - 0.5f, -0.5f};
  } else if (x < 2 * c) {
    d = {-0.5f, s(x, c) - 0.5f, 0.5f - s(y, c)};
  } else {
    d = {0.5f, 0.5f - s(x, 2 * c), 0.5f - s(y, c)};
  }
  // The matrix is applied in row-major order, before the length is taken, so the division below
  // also evens out any scale in it.
  const internal::Rotation9 r(by);
  if (r.on) {
    const auto& m = r.m;
    d = {m[0] * d[0] + m[1] * d[1] + m[2] * d[2], m[3] * d[0] + m[4] * d[1] + m[5] * d[2],
         m[6] * d[0] + m[7] * d[1] + m[8] * d[2]};
  }
  const auto length = static_cast<float>(std::sqrt(static_cast<double>(d[0]) * d[0] +
                                                   static_cast<double>(d[1]) * d[1] +
                                                   static_cast<double>(d[2]) * d[2]));
  // The negated y makes columns run against longitude, as in the view maps. atan2 returns values
  // in [-pi, pi], so a negative turn is moved up by one to give a column inside the panorama.
  double t = std::atan2(-d[1] / length, d[0] / length) / kTwoPi;
  if (t < 0) t += 1;
  outX = static_cast<float>(panoWidth * t);
  // Rounding can push the quotient slightly past 1 or -1, where acos would return NaN; the clamp
  // prevents that at the poles.
  outY = static_cast<float>((panoHeight - 1) *
                            (std::acos(std::clamp(d[2] / length, -1.0f, 1.0f)) / std::numbers::pi));
}

// Looks the position up in prepared face maps instead of computing it. It returns false, with outX
// and outY untouched, when the table or a usable map is lacking; alphaCubeBlend then falls back to
// cubePixelToPano for that pixel.
bool TemplateBlenderImpl::cubePixelToPanoByMaps(int x, int y, int faceSize, float& outX,
                                                float& outY, const cv::Mat& by) const {
  if (cubeFaceMaps.empty() || cubeFaceTable.empty() || faceSize <= 0) return false;
  // Cells count row by row, three to a row: with F = 100, pixel (250, 130) lies in cell 2 + 3 * 1
  // = 5. The table then translates the cell into an index of cubeFaceMaps, so the maps may be
  // stored in another order than the layout.
  const size_t cell = static_cast<size_t>(x / faceSize + 3 * (y / faceSize));
  if (cell >= cubeFaceTable.size()) return false;
  const int face = cubeFaceTable[cell];
  if (face < 0 || face >= static_cast<int>(cubeFaceMaps.size())) return false;
  const cv::Mat& m = cubeFaceMaps[face];
  if (m.empty() || m.type() != CV_32FC2) return false;
  x %= faceSize;
  y %= faceSize;
  // A map as wide as the face, with enough rows, is read directly with no interpolation.
  if (m.cols == faceSize && m.rows >= faceSize) {
    const cv::Vec2f e = m.at<cv::Vec2f>(y, x);
    outX = e[0];
    outY = e[1];
  } else {
    // One scale, taken from the columns, serves both axes, so a face map is expected to be square.
    // A 128-column map for a 512-pixel face gives 0.25, and pixel 100 reads at 25.
    const float scale = static_cast<float>(m.cols) / static_cast<float>(faceSize);
    const float at[2] = {static_cast<float>(x) * scale, static_cast<float>(y) * scale};
    const float none[2] = {0, 0};
    // Positions repeat with the panorama size. Plainly averaging columns 4090 and 6 of a 4096-wide
    // panorama would give 2048, on the opposite side, so the sampler gets the period and half of
    // it as threshold, with unwrapping switched on just for the faces that jump.
    const float period[2] = {static_cast<float>(mapWidth), static_cast<float>(mapHeight)};
    const float threshold[2] = {static_cast<float>(mapWidth / 2),
                                static_cast<float>(mapHeight / 2)};
    float out[2] = {0, 0};
    sampleBilinearVec2fOpt(m, at, out, false, false, false, false, none, UnwrapsFace(face), period,
                           threshold);
    outX = out[0];
    outY = out[1];
  }
  // The maps hold unturned positions, so the rotation follows the lookup, on both paths.
  rotateMapPointBy(outX, outY, by);
  return true;
}

// Uses the same cell table as cubePixelToPanoByMaps, but reads the caller's maps pixel for pixel,
// without scaling or interpolation. On false the outputs are left as they were.
bool TemplateBlenderImpl::cubePixelToPanoDirect(int x, int y, int faceSize, float& outX,
                                                float& outY, const cv::Mat& by,
                                                const std::vector<cv::Mat>& faceMaps) const {
  if (cubeFaceMaps.empty() || cubeFaceTable.empty() || faceSize <= 0) return false;
  const size_t cell = static_cast<size_t>(x / faceSize + 3 * (y / faceSize));
  if (cell >= cubeFaceTable.size()) return false;
  const int face = cubeFaceTable[cell];
  if (face < 0 || face >= static_cast<int>(faceMaps.size())) return false;
  const cv::Mat& m = faceMaps[face];
  x %= faceSize;
  y %= faceSize;
  // A map larger than the face is accepted and read from its top left corner; a pixel beyond a
  // smaller map is refused.
  if (m.type() != CV_32FC2 || y >= m.rows || x >= m.cols) return false;
  const cv::Vec2f e = m.at<cv::Vec2f>(y, x);
  outX = e[0];
  outY = e[1];
  rotateMapPointBy(outX, outY, by);
  return true;
}

// Samples a map whose columns run round a full circle. Up to the last column this is an ordinary
// bilinear read; between the last column and the map width it blends the last column with column
// 0. Outside that range, or for a map of the wrong type, the result is (0, 0).
void TemplateBlenderImpl::sampleMapWrapAngle(const cv::Mat& map, float out[2], const float& x,
                                             const float& y) {
  out[0] = 0;
  out[1] = 0;
  if (map.empty() || map.type() != CV_32FC2) return;
  const auto last = static_cast<float>(map.cols - 1);
  if (x <= last) {
    cv::Vec2f v(0, 0);
    SampleBilinearAt<kMapMode>(SampledImage(map), {x, y}, v, 2);
    out[0] = v[0];
    out[1] = v[1];
    return;
  }
  // Written as a negated comparison so that a NaN x, which also fails the test above, returns here
  // with zeros.
  if (!(x < static_cast<float>(map.cols))) return;
  float yy = std::clamp(y, 0.0f, static_cast<float>(map.rows - 1));
  // std::clamp passes NaN through, and converting NaN to int is undefined, so a NaN row becomes 0
  // before the cast.
  if (!(yy > 0)) yy = 0;
  const int x0 = map.cols - 1;
  const int y0 = static_cast<int>(yy);
  // On the bottom row y1 repeats y0, which keeps the read inside the map.
  const int y1 = std::min(y0 + 1, map.rows - 1);
  // a and b are the weights of the last column and of the upper row; the other weights follow by
  // subtraction. Fractions 0.25 in x and 0.5 in y give a = 0.75, b = 0.5 and weights 0.375, 0.125,
  // 0.375, 0.125, which add up to 1.
  const float a = (1 - x) + static_cast<float>(x0);
  const float b = (1 - yy) + static_cast<float>(y0);
  const float w00 = a * b, w01 = b - w00, w10 = a - w00, w11 = ((1 - a) - b) + w00;
  const cv::Vec2f p00 = map.at<cv::Vec2f>(y0, x0), p10 = map.at<cv::Vec2f>(y1, x0);
  cv::Vec2f p01 = map.at<cv::Vec2f>(y0, 0), p11 = map.at<cv::Vec2f>(y1, 0);
  // The second channel is an angle that drops by a full turn going round. Taking 2 pi off column 0
  // makes it continue from the last column: 0.01 next to 6.28 becomes 0.01 next to about -0.003,
  // instead of blending to a value near pi.
  p01[1] -= internal::kTwoPiF;
  p11[1] -= internal::kTwoPiF;
  for (int ch = 0; ch < 2; ++ch) {
    out[ch] = w00 * p00[ch] + w01 * p01[ch] + w10 * p10[ch] + w11 * p11[ch];
  }
}

// Writes two lenses into the upper and lower halves of the output, each as a full panorama,
// without mixing them. Alpha only decides whether a lens pixel is written. Pixels without coverage
// or alpha keep what the output held before, as does the last row of an output with an odd row
// count.
int TemplateBlenderImpl::alphaBlend3d(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                      const cv::Mat& map, const cv::Mat& alpha, const cv::Mat&,
                                      const cv::Mat&, const cv::Mat& by, int width, int height,
                                      int count, int layout) {
  const int half = output.rows / 2;
  if (half < 2) return NotServed();
  // `offsets` has two entries, so a higher count would index past it.
  count = std::min(count, 2);
  // The frame is built on one half, so pixel positions span the whole panorama within that half;
  // the offset is added just when writing.
  const cv::Mat top = output.rowRange(0, half);
  const PassFrame frame(*this, top, by, lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, cv::Mat(), lensRects, count);
  const int offsets[2] = {layout == kLayoutLensZeroBelow ? half : 0,
                          layout == kLayoutLensZeroBelow ? 0 : half};
  const bool served = WithOutputType<cv::Vec<uchar, 1>, cv::Vec2b, cv::Vec3b, cv::Vec<ushort, 1>>(
      output.type(), [&]<typename E, int N>(cv::Vec<E, N>) {
        runRows(0, half, [&](int r) {
          if (frame.aborted()) return;
          for (int c = 0; c < output.cols; ++c) {
            float x, y;
            frame.position(r, c, x, y);
            if (frame.coverage(x, y) == 0) continue;
            for (int k = 0; k < count; ++k) {
              if (!(AlphaAt(views.alpha[k], x, y) > 0)) continue;
              const auto p = LensSample<E, N>(views, k, x, y);
              auto& out = output.ptr<cv::Vec<E, N>>(r + offsets[k])[c];
              for (int ch = 0; ch < N; ++ch) out[ch] = Round<E>(static_cast<float>(p[ch]));
            }
          }
        });
      });
  return served ? 0 : NotServed();
}

// Shows the middle half of the panorama once per lens, side by side. With 4000 output columns,
// each half is 2000 wide and covers panorama columns counted from 1000 to 2999. No coverage or
// alpha is consulted, so both halves are fully written.
int TemplateBlenderImpl::alphaBlend3d_PanoLeftRight(const std::vector<cv::Mat>& inputs,
                                                    cv::Mat& output, const cv::Mat& fade,
                                                    const cv::Mat& map, const cv::Mat&,
                                                    const cv::Mat& by, int width, int height,
                                                    int count, int fill, int param) {
  const int half = output.cols / 2;
  const int quarter = output.cols / 4;
  if (half < 1 || output.rows < 2) return NotServed();
  count = std::min(count, 2);
  // Built without the rotation on purpose: the fade image is read at the unturned position and
  // stays fixed to the output, while the lens lookup below uses the turned one. Passing `by` here
  // would turn the picture twice.
  const PassFrame frame(*this, output, cv::Mat(), lensMask, width, height);
  const internal::Rotation9 r9(by);
  const LensViews views = ViewsOf(inputs, map, cv::Mat(), cv::Mat(), lensRects, count);
  const SampledImage fade_image(fade);
  const int offsets[2] = {param == kRightLensZero ? half : 0, param == kRightLensZero ? 0 : half};
  // Single-channel 16-bit output is copied without fading; the other types mix towards `fill`.
  const bool faded = output.type() != CV_16UC1;
  const bool served =
      WithOutputType<cv::Vec<uchar, 1>, cv::Vec2b, cv::Vec3b, cv::Vec<ushort, 1>, cv::Vec3w>(
          output.type(), [&]<typename E, int N>(cv::Vec<E, N>) {
            runRows(0, output.rows, [&](int r) {
              if (frame.aborted()) return;
              for (int c = 0; c < half; ++c) {
                float x, y;
                frame.position(r, c + quarter, x, y);
                float a = 1;
                if (faded) {
                  cv::Vec<float, 1> v(0.0f);
                  SampleBilinearAt<kMapMode>(fade_image, {x, y}, v, 1);
                  a = v[0];
                }
                if (r9.on)
                  internal::RotateMapPoint(SampledImage(sphereMap), r9.m.data(), width, height, x,
                                           y);
                for (int k = 0; k < count; ++k) {
                  const auto p = LensSample<E, N>(views, k, x, y);
                  auto& out = output.ptr<cv::Vec<E, N>>(r)[offsets[k] + c];
                  for (int ch = 0; ch < N; ++ch) {
                    const float s = static_cast<float>(p[ch]);
                    // With fill 0, a sample of 200 and a fade value of 0.25, the stored value is 0
                    // * 0.75 + 200 * 0.25 = 50.
                    out[ch] = Round<E>(faded ? static_cast<float>(fill) * (1 - a) + s * a : s);
                  }
                }
              }
            });
          });
  return served ? 0 : NotServed();
}

// Averages up to two lenses by alpha, passing each lens's 8-bit colours through its own table
// first. 16-bit single-channel output takes the shared BlendRows path and ignores the tables.
int TemplateBlenderImpl::alphaBlend(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                    const cv::Mat& map, const cv::Mat& alpha, const cv::Mat&,
                                    const std::vector<cv::Vec3b>& table0,
                                    const std::vector<cv::Vec3b>& table1, const cv::Mat&,
                                    const cv::Mat& by, int width, int height, int count) {
  count = std::min(count, 2);
  const PassFrame frame(*this, output, by, lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, cv::Mat(), lensRects, count);
  if (output.type() == CV_16UC1) {
    internal::BlendRows<ushort, 1>(
        frame, output, views, count, [](float p, float) { return p; },
        internal::RoundingStore<ushort, 1>());
    return 0;
  }
  if (output.type() != CV_8UC3) return NotServed();
  // A table is indexed directly by a byte, so fewer than 256 entries would allow a read past its
  // end.
  if (table0.size() < 256 || table1.size() < 256) {
    LOG(W) << "hqc: colour tables need 256 entries";
    return -1;
  }
  const std::vector<cv::Vec3b>* tables[2] = {&table0, &table1};
  runRows(0, output.rows, [&](int r) {
    if (frame.aborted()) return;
    auto* out = output.ptr<cv::Vec3b>(r);
    for (int c = 0; c < output.cols; ++c) {
      float x, y;
      frame.position(r, c, x, y);
      const int bits = frame.coverage(x, y);
      float sum[3] = {};
      float weight = 0;
      for (int k = 0; k < count; ++k) {
        if (!(bits & (1 << k))) continue;
        const float w = AlphaAt(views.alpha[k], x, y);
        if (!(w > 0)) continue;
        const auto p = LensSample<uchar, 3>(views, k, x, y);
        // Each channel is looked up by its own value: blue 10 takes channel 0 of entry 10. The
        // table comes before the weighting, so that each lens is corrected before they mix.
        for (int ch = 0; ch < 3; ++ch) sum[ch] += static_cast<float>((*tables[k])[p[ch]][ch]) * w;
        weight += w;
      }
      // Where no lens contributes, the sum is 0, and dividing by 1 writes black instead of
      // dividing by zero. Otherwise, dividing by the weight evens out alphas that do not add up to
      // 1: 100 at 0.5 and 200 at 0.25 give 100 / 0.75 = 133.3.
      if (!(weight > 0)) weight = 1;
      for (int ch = 0; ch < 3; ++ch) out[c][ch] = Round<uchar>(sum[ch] / weight);
    }
  });
  return 0;
}

// Blends the lenses on cube faces and lays a logo over the bottom band of the panorama. The band
// is found from the turned panorama position, so the logo stays attached to the panorama's bottom
// whatever `by` is.
int TemplateBlenderImpl::alphaCubeBlendLogo(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                            const cv::Mat& map, const cv::Mat& alpha,
                                            const cv::Mat&, const cv::Mat&, const cv::Mat& by,
                                            const cv::Mat& logo, const cv::Mat& logoMask, int width,
                                            int height, int count) {
  const int face = FaceSize(output);
  if (face == 0) return CubeNotServed();
  const PassFrame frame(*this, output, cv::Mat(), lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, cv::Mat(), lensRects, count);
  // A logo that does not match the output's channel count, or has no 8-bit mask, is left out and
  // the images are still blended. The mask is read at logo positions, so it should have the logo's
  // size.
  const bool with_logo = !logo.empty() && logo.depth() == CV_8U &&
                         logo.channels() == output.channels() && logoMask.type() == CV_8UC1;
  // The logo spans the full panorama width, and k is its height as a share of a 2:1 panorama. A
  // 2000 x 200 logo on a 4000 x 2000 panorama gives k = 0.2, q = 0.5 and a band starting at row
  // 1600; panorama row 1800 then reads logo row 100.
  const float k =
      with_logo ? static_cast<float>(logo.rows) / (static_cast<float>(logo.cols) * 0.5f) : 0.0f;
  const float q = with_logo ? static_cast<float>(logo.cols) / static_cast<float>(width) : 0.0f;
  const float band_top = (1 - k) * static_cast<float>(height);
  const SampledImage logo_image(logo);
  const SampledImage logo_mask(logoMask);
  const bool served = WithOutputType<cv::Vec<uchar, 1>, cv::Vec2b, cv::Vec3b>(
      output.type(), [&]<typename E, int N>(cv::Vec<E, N>) {
        // Replaces the frame's own positions. It applies `by` itself, which is why the frame was
        // built without a rotation.
        const auto locate = [&](int r, int c, float& x, float& y) {
          cubePixelToPano(static_cast<float>(c), static_cast<float>(r), x, y, face, width, height,
                          by);
        };
        const auto store = [&](float x, float y, const float* mean, cv::Vec<E, N>& out) {
          float value[N];
          for (int ch = 0; ch < N; ++ch) value[ch] = mean[ch];
          const float below = y - band_top;
          if (with_logo && below >= 0) {
            const cv::Vec2f at(q * x, q * below);
            cv::Vec<uchar, 1> beta(uchar{0});
            SampleBilinearAt<kMapMode>(logo_mask, at, beta, 1);
            cv::Vec<uchar, N> l = cv::Vec<uchar, N>::all(0);
            SampleBilinearAt<kMapMode>(logo_image, at, l, N);
            const float b = static_cast<float>(beta[0]) / 255;
            // A mask value of 51 gives b = 0.2, so an image value of 100 under a logo value of 200
            // becomes 80 + 40 = 120.
            for (int ch = 0; ch < N; ++ch) value[ch] = value[ch] * (1 - b) + l[ch] * b;
          }
          for (int ch = 0; ch < N; ++ch) out[ch] = Truncate<E>(value[ch]);
        };
        internal::BlendRows<E, N>(
            frame, output, views, count, [](float p, float) { return p; }, store, locate);
      });
  return served ? 0 : NotServed();
}

// Blends the lenses on cube faces, correcting each lens before it is weighted. A correction map
// that does not fit is dropped with a warning and the blend still runs.
int TemplateBlenderImpl::alphaCubeBlend(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                        const cv::Mat& map, const cv::Mat& alpha, const cv::Mat&,
                                        const cv::Mat& correction, const cv::Mat&,
                                        const cv::Mat& by, int width, int height, int count) {
  const int face = FaceSize(output);
  if (face == 0) return CubeNotServed();
  // The correction holds one width x height map per lens, stacked from top to bottom, so its row
  // count depends on `count`.
  const int stacked = height * count;
  const int correction_type = output.type() == CV_8UC1   ? CV_16SC1
                              : output.type() == CV_8UC2 ? CV_16SC2
                                                         : CV_32FC3;
  cv::Mat corrections;
  if (!correction.empty()) {
    if (correction.type() == correction_type && correction.rows == stacked &&
        correction.cols == width) {
      corrections = correction;
    } else {
      LOG(W) << "hqc: the cube correction map does not fit the output; blending without it";
    }
  }
  const PassFrame frame(*this, output, cv::Mat(), lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, corrections, lensRects, count);
  const bool by_maps = !cubeFaceMaps.empty();
  const auto locate = [&](int r, int c, float& x, float& y) {
    // The fallback works pixel by pixel, so a face without a usable map is computed while the
    // others still come from their maps.
    if (!by_maps || !cubePixelToPanoByMaps(c, r, face, x, y, by)) {
      cubePixelToPano(static_cast<float>(c), static_cast<float>(r), x, y, face, width, height, by);
    }
  };
  const bool served = WithOutputType<cv::Vec<uchar, 1>, cv::Vec2b, cv::Vec3b>(
      output.type(), [&]<typename E, int N>(cv::Vec<E, N>) {
        runRows(0, output.rows, [&](int r) {
          if (frame.aborted()) return;
          auto* out = output.ptr<cv::Vec<E, N>>(r);
          for (int c = 0; c < output.cols; ++c) {
            float x, y;
            locate(r, c, x, y);
            const int bits = frame.coverage(x, y);
            float sum[N] = {};
            float weight = 0;
            for (int k = 0; k < count; ++k) {
              if (!(bits & (1 << k))) continue;
              const float w = AlphaAt(views.alpha[k], x, y);
              if (!(w > 0)) continue;
              const auto p = LensSample<E, N>(views, k, x, y);
              float v[N];
              for (int ch = 0; ch < N; ++ch) v[ch] = static_cast<float>(p[ch]);
              if (views.gain[k].rows > 0) {
                if constexpr (N == 3) {
                  cv::Vec3f g(0, 0, 0);
                  SampleBilinearAt<kMapMode>(views.gain[k], {x, y}, g, 3);
                  for (int ch = 0; ch < 3; ++ch)
                    v[ch] = std::max(0.0f, (v[ch] + 255) * g[ch] - 255);
                } else {
                  cv::Vec<short, N> o = cv::Vec<short, N>::all(0);
                  SampleBilinearAt<kMapMode>(views.gain[k], {x, y}, o, N);
                  // One- and two-channel outputs use signed offsets instead of gains: 250 with an
                  // offset of 20 is held at 255.
                  for (int ch = 0; ch < N; ++ch) v[ch] = std::clamp(v[ch] + o[ch], 0.0f, 255.0f);
                }
              }
              for (int ch = 0; ch < N; ++ch) sum[ch] += v[ch] * w;
              weight += w;
            }
            if (!(weight > 0)) weight = 1;
            for (int ch = 0; ch < N; ++ch) {
              out[c][ch] = N == 3 ? Round<E>(sum[ch] / weight) : Truncate<E>(sum[ch] / weight);
            }
          }
        });
      });
  return served ? 0 : NotServed();
}

}  // namespace tvq::stitcher
