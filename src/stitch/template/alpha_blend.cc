// The panorama passes: every output pixel is the weighted mean of the lens images at its map
// position, with per-lens weights from an alpha map and, in some passes, per-lens colour gains.
//
// Output column c is map x = c mapWidth / cols, row r is map y = r (mapHeight - 1) / (rows - 1).
// Alphas and gains are sampled in map pixels with x wrapped, maps likewise, and the lens images at
// the normalised positions that the maps hold, clamped. Only lenses whose coverage bit is set at
// the position, and whose weight is positive, take part; where none does the pixel is 0.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/log.h"
#include "geometry/bilinear_samplers.h"
#include "stitch/template/pass_support.h"
#include "stitch/template/samplers.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {
namespace {

using internal::BlendRows;
using internal::kImageMode;
using internal::kMapMode;
using internal::LensPosition;
using internal::LensViews;
using internal::NotServed;
using internal::PassFrame;
using internal::PlainRowsOnGrid;
using internal::Round;
using internal::RoundingStore;
using internal::Truncate;
using internal::TruncatingStore;
using internal::ViewsHold;
using internal::ViewsOf;
using internal::WithOutputType;

}  // namespace

#ifndef TVQ_TEMPLATE_WIDE_BGR
// Without the wide form every group is the caller's.
bool internal::HasWideBgrBlend() { return false; }
bool internal::WideBgrBlendEnabled() { return false; }
void internal::EnableWideBgrBlend(bool) {}
uint32_t internal::AddWideBgrRun(const internal::WideBgrRun&) { return ~uint32_t{0}; }
#endif

// Turns the map position in place; an empty `by` leaves it alone. The rotation is built from the
// matrix on each call, and positions count in the blender's own mapWidth x mapHeight, not in the
// size that a pass is given.
void TemplateBlenderImpl::rotateMapPointBy(float& x, float& y, const cv::Mat& by) const {
  if (by.empty()) return;
  const internal::Rotation9 r(by);
  internal::RotateMapPoint(SampledImage(sphereMap), r.m.data(), mapWidth, mapHeight, x, y);
}

int TemplateBlenderImpl::alphaBlend(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                    const cv::Mat& map, const cv::Mat& alpha, const cv::Mat&,
                                    const cv::Mat&, const cv::Mat& by, int width, int height,
                                    int count) {
  const PassFrame frame(*this, output, by, lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, cv::Mat(), lensRects, count);
  // The views of this pass get no gain matrix, so the tone function hands the value back and
  // ignores its second argument.
  const auto plain = [](float p, float) { return p; };
  // The grid loop takes no tone or store function, so it can stand in only for a plain blend like
  // this one, and it is used only with a mask of exactly the output's size.
  const bool on_grid = frame.onGrid() && frame.mask().rows == output.rows &&
                       frame.mask().cols == output.cols && ViewsHold(views, count, output);
  const bool served =
      WithOutputType<cv::Vec<uchar, 1>, cv::Vec2b, cv::Vec3b, cv::Vec<ushort, 1>, cv::Vec3w>(
          output.type(), [&]<typename E, int N>(cv::Vec<E, N>) {
            if (on_grid) {
              PlainRowsOnGrid<E, N>(frame, output, views, count);
            } else {
              BlendRows<E, N>(frame, output, views, count, plain, TruncatingStore<E, N>());
            }
          });
  return served ? 0 : NotServed();
}

int TemplateBlenderImpl::alphaBlendWithMLP(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                           const cv::Mat& map, const cv::Mat& alpha, const cv::Mat&,
                                           const cv::Mat& gains, const cv::Mat&, const cv::Mat& by,
                                           int width, int height, int count) {
  // The curve below is written for values from 0 to 255, so other output types are refused before
  // any set-up.
  if (output.type() != CV_8UC3) return NotServed();
  const PassFrame frame(*this, output, by, lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, gains, lensRects, count);
  // Scales the distance from -255 rather than from 0, so dark values move too: at a gain of 1.2, 0
  // becomes 51 and 100 becomes 355 * 1.2 - 255 = 171. A gain of 1 changes nothing. A low gain
  // stops at 0, as 100 at 0.7 would give -6.5. Nothing is capped above at this point: 200 at 1.5
  // gives 427.5.
  const auto mlp = [](float p, float g) { return std::max((p + 255) * g - 255, 0.0f); };
  BlendRows<uchar, 3>(frame, output, views, count, mlp, RoundingStore<uchar, 3>());
  return 0;
}

int TemplateBlenderImpl::alphaBlendWithColorGain(const std::vector<cv::Mat>& inputs,
                                                 cv::Mat& output, const cv::Mat& map,
                                                 const cv::Mat& alpha, const cv::Mat&,
                                                 const cv::Mat& gains, const cv::Mat&,
                                                 const cv::Mat& by, int width, int height,
                                                 int count) {
  const PassFrame frame(*this, output, by, lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, gains, lensRects, count);
  // A plain product, so 0 stays 0 at any gain, unlike in alphaBlendWithMLP. The floor makes a
  // negative gain count as black.
  const auto gained = [](float p, float g) { return std::max(p * g, 0.0f); };
  const bool served =
      WithOutputType<cv::Vec3b, cv::Vec3w>(output.type(), [&]<typename E, int N>(cv::Vec<E, N>) {
        BlendRows<E, N>(frame, output, views, count, gained, RoundingStore<E, N>());
      });
  return served ? 0 : NotServed();
}

int TemplateBlenderImpl::alphaBlendLogo(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                        const cv::Mat& map, const cv::Mat& alpha,
                                        const cv::Mat& gains, const cv::Mat&, const cv::Mat&,
                                        const cv::Mat& by, const cv::Mat& logo,
                                        const cv::Mat& logoMask, int width, int height, int count) {
  const PassFrame frame(*this, output, by, lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, gains, lensRects, count);
  const auto gained = [](float p, float g) { return p * g; };
  // Sixteen-bit output gets the gains but no logo, whatever `logo` and `logoMask` hold.
  if (output.type() == CV_16UC3) {
    BlendRows<ushort, 3>(frame, output, views, count, gained, RoundingStore<ushort, 3>());
    return 0;
  }
  if (output.type() != CV_8UC3) return NotServed();
  // A logo or mask that is missing or of another type is no error: the panorama is blended without
  // it and the pass still returns 0.
  const bool with_logo =
      !logo.empty() && logo.type() == CV_8UC3 && !logoMask.empty() && logoMask.type() == CV_8UC1;
  if (!with_logo) {
    BlendRows<uchar, 3>(frame, output, views, count, gained, RoundingStore<uchar, 3>());
    return 0;
  }
  // The logo spans the panorama's width and the bottom band of k map rows, in the map size this
  // pass samples.
  const float k = static_cast<float>(logo.rows) / (static_cast<float>(logo.cols) * 0.5f);
  const float q = static_cast<float>(logo.cols) / static_cast<float>(width);
  const float band_top = (1 - k) * static_cast<float>(height);
  const SampledImage logo_image(logo);
  // The mask is read at the logo's pixel positions without rescaling, so it has to have the logo's
  // size.
  const SampledImage logo_mask(logoMask);
  // Takes the finished mean of a pixel with its map position, so the logo is mixed in after the
  // lenses and the gains do not touch it.
  const auto store = [&](float x, float y, const float* mean, cv::Vec3b& out) {
    const float below = y - band_top;
    if (below < 0) {
      for (int ch = 0; ch < 3; ++ch) out[ch] = Round<uchar>(mean[ch]);
      return;
    }
    const cv::Vec2f at(q * x, q * below);
    cv::Vec<uchar, 1> beta(uchar{0});
    SampleBilinearAt<kMapMode>(logo_mask, at, beta, 1);
    cv::Vec3b l(0, 0, 0);
    SampleBilinearAt<kMapMode>(logo_image, at, l, 3);
    // Mask value 0 keeps the panorama and 255 replaces it. At 128, a mean of 200 and a logo value
    // of 50 give 200 * 0.498 + 50 * 0.502, about 125.
    const float b = static_cast<float>(beta[0]) / 255;
    for (int ch = 0; ch < 3; ++ch) out[ch] = Round<uchar>(mean[ch] * (1 - b) + l[ch] * b);
  };
  BlendRows<uchar, 3>(frame, output, views, count, gained, store);
  return 0;
}

int TemplateBlenderImpl::alphaBlendWithFishmask(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                                const cv::Mat& map, const cv::Mat& alpha,
                                                const cv::Mat&, const cv::Mat&, const cv::Mat& by,
                                                int width, int height, int count) {
  // The per-pixel arrays below have eight places, hence the limit on `count`. A negative `count`
  // converts to a huge size and is refused too.
  if (fisheyeMasks.size() < static_cast<size_t>(count) || count > 8) {
    LOG(W) << "hqc: no fisheye masks for the mask blend";
    return -1;
  }
  const PassFrame frame(*this, output, by, lensMask, width, height);
  const LensViews views = ViewsOf(inputs, map, alpha, cv::Mat(), lensRects, count);
  std::vector<SampledImage> masks;
  for (int k = 0; k < count; ++k) masks.emplace_back(fisheyeMasks[k]);
  const int arrangement = fisheyeArrangeType;
  // The image is sampled at `uv` itself, while the mask needs the position that LensPosition
  // derives from it for lens k and the arrangement.
  const auto mask_at = [&](int k, const cv::Vec2f& uv) {
    cv::Vec<float, 1> m(0.0f);
    SampleBilinearAt<kImageMode>(masks[k], LensPosition(uv, arrangement, k), m, 1);
    return m[0];
  };
  const bool served = WithOutputType<cv::Vec<uchar, 1>, cv::Vec2b, cv::Vec3b>(
      output.type(), [&]<typename E, int N>(cv::Vec<E, N>) {
        // A call writes row r alone, so the rows do not depend on each other. Rows reached after
        // an abort keep what they held.
        runRows(0, output.rows, [&](int r) {
          if (frame.aborted()) return;
          auto* out = output.ptr<cv::Vec<E, N>>(r);
          for (int c = 0; c < output.cols; ++c) {
            float x, y;
            frame.position(r, c, x, y);
            const int bits = frame.coverage(x, y);
            // A lens whose coverage bit is unset keeps zero weight, mask and colour. The
            // three-channel sum relies on that, as it adds the lenses without testing them.
            float w[8] = {}, m[8] = {};
            cv::Vec<E, N> p[8];
            for (int k = 0; k < count; ++k) {
              p[k] = cv::Vec<E, N>::all(0);
              if (!(bits & (1 << k))) continue;
              cv::Vec<float, 1> a(0.0f);
              SampleBilinearAt<kMapMode>(views.alpha[k], {x, y}, a, 1);
              w[k] = a[0];
              if (!(w[k] > 0)) continue;
              cv::Vec2f uv(0, 0);
              if constexpr (N == 3) {
                // The three-channel rows drop invalid map taps.
                const float at[2] = {x, y};
                const float invalid[2] = {-1, -1};
                const float unused[2] = {0, 0};
                float v[2] = {0, 0};
                sampleBilinearVec2fEx(views.holders[3 * k], at, v, invalid, unused, unused, true,
                                      false, true, false);
                uv = {v[0], v[1]};
              } else {
                SampleBilinearAt<kMapMode>(views.map[k], {x, y}, uv, 2);
              }
              SampleBilinearAt<kImageMode>(views.image[k], uv, p[k], N);
              m[k] = mask_at(k, uv);
            }
            float sum[N] = {};
            float weight = 0;
            if constexpr (N == 3) {
              // Masked weights only when some lens keeps a masked weight.
              if (w[0] * m[0] > 0 || w[1] * m[1] > 0) {
                for (int k = 0; k < count; ++k) w[k] *= m[k];
              }
              for (int k = 0; k < count; ++k) {
                for (int ch = 0; ch < N; ++ch) sum[ch] += static_cast<float>(p[k][ch]) * w[k];
                weight += w[k];
              }
            } else {
              // One- and two-channel output has no such fallback: where the masks of the weighted
              // lenses are 0, sum and weight stay 0 and so does the pixel.
              for (int k = 0; k < count; ++k) {
                if (!(w[k] > 0)) continue;
                const float wm = w[k] * m[k];
                for (int ch = 0; ch < N; ++ch) sum[ch] += static_cast<float>(p[k][ch]) * wm;
                weight += wm;
              }
            }
            // Prevents 0 / 0 where no lens has added any weight.
            if (!(weight > 0)) weight = 1;
            for (int ch = 0; ch < N; ++ch) out[c][ch] = Truncate<E>(sum[ch] / weight);
          }
        });
      });
  return served ? 0 : NotServed();
}

int TemplateBlenderImpl::alphaBlendWithFishAlpha(const std::vector<cv::Mat>& inputs,
                                                 cv::Mat& output, const cv::Mat& map,
                                                 const std::vector<cv::Mat>& alphas,
                                                 const cv::Mat& mask, const cv::Mat&,
                                                 const cv::Mat& by, int width, int height,
                                                 int count) {
  if (output.type() != CV_8UC3) return NotServed();
  // Coverage comes from the `mask` argument here, not from the blender's lensMask as in the other
  // passes.
  const PassFrame frame(*this, output, by, mask, width, height);
  const LensViews views = ViewsOf(inputs, map, cv::Mat(), cv::Mat(), lensRects, count);
  std::vector<SampledImage> fisheye_alphas;
  // These weights lie in the lens images' own space, so they are read at the mapped position,
  // after the map, and not at the panorama position. `alphas` must hold at least `count` images.
  for (int k = 0; k < count; ++k) fisheye_alphas.emplace_back(alphas[k]);
  const int arrangement = fisheyeArrangeType;
  runRows(0, output.rows, [&](int r) {
    if (frame.aborted()) return;
    auto* out = output.ptr<cv::Vec3b>(r);
    for (int c = 0; c < output.cols; ++c) {
      float x, y;
      frame.position(r, c, x, y);
      const int bits = frame.coverage(x, y);
      // Set when lens 0 is covered but has no alpha at this pixel. The lenses after it then count
      // with weight 1, without a look at their coverage bit or alpha. This depends on lens 0 being
      // visited first; a later lens without alpha is merely left out.
      bool take_next = false;
      float sum[3] = {};
      float weight = 0;
      for (int k = 0; k < count; ++k) {
        if (!(bits & (1 << k)) && !take_next) continue;
        cv::Vec2f uv(0, 0);
        SampleBilinearAt<kMapMode>(views.map[k], {x, y}, uv, 2);
        float w = 1;
        if (!take_next) {
          cv::Vec<float, 1> a(0.0f);
          SampleBilinearAt<kImageMode>(fisheye_alphas[k], LensPosition(uv, arrangement, k), a, 1);
          if (!(a[0] > 0)) {
            if (k == 0) take_next = true;
            continue;
          }
          w = a[0];
        }
        cv::Vec3b p(0, 0, 0);
        SampleBilinearAt<kImageMode>(views.image[k], uv, p, 3);
        // The alphas need not add up to 1: values 100 and 200 with alphas 0.5 and 1 sum to 250 at
        // weight 1.5, a mean of about 166.7.
        for (int ch = 0; ch < 3; ++ch) sum[ch] += static_cast<float>(p[ch]) * w;
        weight += w;
      }
      if (!(weight > 0)) weight = 1;
      for (int ch = 0; ch < 3; ++ch) out[c][ch] = Truncate<uchar>(sum[ch] / weight);
    }
  });
  return 0;
}

}  // namespace tvq::stitcher
