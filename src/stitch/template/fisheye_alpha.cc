// Fisheye-space weights: where every pixel of a lens's picture lies on the panorama, panorama
// alphas and gains pulled back through that map, and the rim gains of the lens types that lose
// light towards the edge of their circle.
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <numbers>

#include "geometry/mat33.h"
#include "geometry/quartic.h"
#include "lens/curve/vision_table.h"
#include "stitch/template/pass_support.h"
#include "stitch/template/samplers.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {
namespace {

// Marks a fisheye pixel without a place on the panorama. Real positions are not negative, so
// readers test for p >= 0.
constexpr float kInvalid[2] = {-1, -1};
constexpr int kAlphaCacheSize = 800;
constexpr double kNoRoot = -1;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Radial gains in percent of the circle radius, index 100 on the circle.
constexpr std::array<float, 102> kRimGains39Lens0 = {
    0.973273218f, 0.974957585f, 0.973875642f, 0.973147333f, 0.97287792f,  0.974066257f,
    0.974398971f, 0.974378526f, 0.97447449f,  0.974838495f, 0.974682868f, 0.97401613f,
    0.974219978f, 0.97459054f,  0.975001335f, 0.974291205f, 0.97366029f,  0.974649012f,
    0.975086033f, 0.975022316f, 0.975265741f, 0.97559154f,  0.975637078f, 0.975287259f,
    0.975394726f, 0.975447953f, 0.975031018f, 0.974398494f, 0.974298775f, 0.974372208f,
    0.973522663f, 0.973057091f, 0.97263813f,  0.971477449f, 0.970307231f, 0.96870929f,
    0.96813339f,  0.967513621f, 0.967282891f, 0.966590166f, 0.966108918f, 0.966171801f,
    0.965586782f, 0.96502465f,  0.964290321f, 0.963986516f, 0.96349299f,  0.962504387f,
    0.962396681f, 0.962089121f, 0.961782992f, 0.962052763f, 0.962077677f, 0.961849034f,
    0.961603045f, 0.961925447f, 0.962243915f, 0.962048829f, 0.962432444f, 0.962945282f,
    0.962308645f, 0.962567866f, 0.962733984f, 0.963169336f, 0.963555872f, 0.96394223f,
    0.96425426f,  0.964623272f, 0.964921594f, 0.965711594f, 0.96717912f,  0.967935801f,
    0.968977571f, 0.969974816f, 0.970971286f, 0.97201252f,  0.972630739f, 0.973717451f,
    0.975905716f, 0.977524102f, 0.979390979f, 0.981309831f, 0.984007835f, 0.986477077f,
    0.988800108f, 0.991470575f, 0.994423807f, 0.997186005f, 1.00049686f,  1.00386524f,
    1.00704145f,  1.01079857f,  1.01534653f,  1.02031362f,  1.02500176f,  1.03118956f,
    1.0392673f,   1.04784203f,  1.05790746f,  1.07073748f,  1.08617043f,  1.10532844f};

constexpr std::array<float, 102> kRimGains39Lens1 = {
    0.946515381f, 0.947005093f, 0.946922302f, 0.946165442f, 0.947219551f, 0.946680546f,
    0.947373092f, 0.946976542f, 0.946473002f, 0.946623981f, 0.946987331f, 0.946753919f,
    0.946954727f, 0.947318196f, 0.947015345f, 0.946479023f, 0.946487367f, 0.947085083f,
    0.947539985f, 0.947512567f, 0.947947323f, 0.947435856f, 0.947580814f, 0.946998835f,
    0.947064042f, 0.946995795f, 0.946733475f, 0.947355688f, 0.947022915f, 0.947424293f,
    0.948255897f, 0.948427498f, 0.948482752f, 0.948360264f, 0.948955655f, 0.949343503f,
    0.949353218f, 0.949638963f, 0.949881196f, 0.950280249f, 0.950581193f, 0.951003611f,
    0.951484859f, 0.951995015f, 0.952047467f, 0.952197134f, 0.952400863f, 0.95223242f,
    0.9529863f,   0.953053594f, 0.953168988f, 0.953075349f, 0.953479946f, 0.954105258f,
    0.954362214f, 0.955125988f, 0.955726087f, 0.955937982f, 0.956591129f, 0.956874192f,
    0.957274437f, 0.957734942f, 0.957936466f, 0.958920002f, 0.959792495f, 0.96034801f,
    0.961213529f, 0.961440623f, 0.962182164f, 0.962971628f, 0.964288294f, 0.965086758f,
    0.965489984f, 0.966541886f, 0.967502177f, 0.968717635f, 0.969885826f, 0.971301019f,
    0.973644674f, 0.975663543f, 0.97771132f,  0.979835927f, 0.982053816f, 0.983803451f,
    0.986070395f, 0.988619745f, 0.990817606f, 0.993751228f, 0.996551037f, 1.00011575f,
    1.00365818f,  1.00667489f,  1.00969052f,  1.01447117f,  1.02008593f,  1.02669597f,
    1.03382254f,  1.04214084f,  1.05276406f,  1.06419182f,  1.07951987f,  1.10443401f};

// Entries 0 to 66 are neutral and the 35 rim values fill 67 to 101. Entry 101 lies past the
// circle, so that interpolation at index 100 still has a right-hand neighbour.
constexpr std::array<float, 102> kRimGains52 = [] {
  std::array<float, 102> gains{};
  for (float& g : gains) g = 1;
  constexpr float kRim[35] = {
      1.00238991f, 1.00585008f, 1.00388336f, 1.00550187f, 1.00463569f, 1.0061444f,  1.00596952f,
      1.00738192f, 1.00776303f, 1.0080868f,  1.00925779f, 1.01003087f, 1.01164401f, 1.01237774f,
      1.01435995f, 1.01378083f, 1.01646733f, 1.01634204f, 1.01961362f, 1.02071881f, 1.02244592f,
      1.02287602f, 1.02598608f, 1.02767444f, 1.03523791f, 1.03796637f, 1.04993927f, 1.05993927f,
      1.06993926f, 1.07593918f, 1.08093917f, 1.08593917f, 1.08593917f, 1.08593917f, 1.08593917f};
  for (int i = 0; i < 35; ++i) gains[67 + i] = kRim[i];
  return gains;
}();

constexpr float kMaxRimGain = 1.5f;

std::vector<float> Boosted(const std::array<float, 102>& curve, bool boost) {
  std::vector<float> gains(curve.begin(), curve.end());
  if (boost) {
    // The boost grows by 0.01 per percent of radius, from 0 at index 90 to 0.11 at index 101, so
    // it joins the curve without a step.
    for (int i = 90; i < 102; ++i) gains[i] = static_cast<float>(gains[i] + (i - 90) * 0.01);
  }
  return gains;
}

// Writes the rim gains of one lens square; pixels at or beyond the last entry stay 1.
void FillRimGains(const std::vector<float>& curve, cv::Mat& square, float cx, float cy, float r) {
  // The negated test also turns away a NaN radius, and it comes before the division by r.
  if (!(r > 0)) return;
  // Turns a pixel distance into percent of the radius: with r = 400, a pixel 380 away from the
  // centre reads the curve at 95.
  const float s = 100 / r;
  const auto last = static_cast<float>(curve.size() - 1);
  // The curve stays at or below 1 inside and rises above it towards the rim, so each row is
  // written from both ends until the gain reaches 1.
  const auto gain_at = [&](int x, int y, bool& neutral) {
    const float dx = static_cast<float>(x) - cx;
    const float dy = static_cast<float>(y) - cy;
    const float o = std::sqrt(dy * dy + dx * dx) * s;
    neutral = false;
    // Beyond the curve the gain is 1, but neutral stays false. The walk along a row starts in the
    // corner outside the circle and has to go on from there to reach the rim. The test also keeps
    // i + 1 within the curve.
    if (!(o < last)) return 1.0f;
    const int i = static_cast<int>(o);
    const float g = std::min(
        (o - static_cast<float>(i)) * curve[i + 1] + (static_cast<float>(i + 1) - o) * curve[i],
        kMaxRimGain);
    // Curve values at or below 1 are not applied as darkening: they end the walk with a gain of 1.
    if (g - 1 >= 1e-8f) return g;
    neutral = true;
    return 1.0f;
  };
  // Rows are independent, so they can run in parallel. The pixels between the two stopping points
  // are not written and keep what the caller put there, which is why the square must be filled
  // with 1 beforehand.
  tbb::parallel_for(0, square.rows, [&](int y) {
    auto* row = square.ptr<float>(y);
    int x = 0;
    bool neutral = false;
    for (; x < square.cols; ++x) {
      row[x] = gain_at(x, y, neutral);
      if (neutral) break;
    }
    // Stops short of the column where the left walk ended; if that walk crossed the whole row,
    // nothing is left to do here.
    for (int right = square.cols - 1; right > x; --right) {
      row[right] = gain_at(right, y, neutral);
      if (neutral) break;
    }
  });
}

}  // namespace

// Goes from a fisheye pixel to the panorama: the distance from the circle's centre is turned into
// an angle from the lens axis by inverting the distortion polynomial, angle and direction give a
// ray, the ray is rotated, and its spherical angles give column and row. An unknown lens index
// leaves the map as it was.
void TemplateBlenderImpl::buildFisheyeToPanoMap(cv::Mat& map, float fov, int width, int height,
                                                int lens) const {
  const int k = lens;
  if (k < 0 || k >= static_cast<int>(lensFov.size()) || k >= lensCount) return;
  // A field angle of -1 asks for the lens's own; a larger one than the lens has is cut down to it
  // below.
  if (fov == -1) fov = lensFov[k];
  const auto half_fov =
      static_cast<float>(std::min(fov, lensFov[k]) * std::numbers::pi / 180 * 0.5);
  // A matrix of the right size and type is filled in place. calcFisheyeAlphav relies on this, as
  // it passes a row range of its cache and would otherwise get the result in separate storage.
  if (map.rows != height || map.cols != width || map.type() != CV_32FC2) {
    map = cv::Mat::zeros(height, width, CV_32FC2);
  }
  std::array<float, 9> m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  hqc::RotateAroundY(lensRotY[k] + 90, m);
  hqc::RotateAroundZ(lensRotZ[k], m);
  hqc::RotateAroundX(lensRotX[k], m);
  if (k == 0) hqc::RotateAroundZ(180, m);
  // The transpose of a rotation is its inverse, so r turns rays the opposite way from m.
  const cv::Matx33f r = cv::Matx33f(m.data()).t();

  const int half_width = lensImageWidths[k] / 2;
  const auto image_height = static_cast<float>(lensImageHeights[k]);
  // Circle centres are given in the side-by-side picture, so lens 1's is moved into its own half:
  // with a picture 6080 wide, a centre at 4560 becomes 1520.
  const float cx = lensCircleX[k] - (k == 1 ? static_cast<float>(half_width) : 0.0f);
  const float cy = lensCircleY[k];
  const float radius = lensCircleRadius[k];
  // The polynomial's value at half the field angle corresponds to the circle's pixel radius, so d
  // * r_max / radius converts pixels to the polynomial's units; a pixel halfway out asks for half
  // of r_max.
  const double r_max = lensRadiusFromAngle(lensFov[k] * 0.5, lensTypes[k]);
  std::vector<double> c;
  hqc::GetLensDistortion(c, lensTypes[k]);
  // Shorter polynomials are padded with zero terms, because five coefficients are read below.
  c.resize(5, 0.0);
  const double max_degrees = hqc::GetLensFov(lensTypes[k]) * 0.5;

  tbb::parallel_for(0, height, [&](int i) {
    auto* out = map.ptr<cv::Vec2f>(i);
    for (int j = 0; j < width; ++j) {
      // Map pixels are scaled to the lens's own pixels first, so the circle needs no scaling: row
      // 400 of 800 on a picture 3040 high is 1520.
      const float dy = static_cast<float>(i) * image_height / static_cast<float>(height) - cy;
      const float dx =
          static_cast<float>(j) * static_cast<float>(half_width) / static_cast<float>(width) - cx;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Written before the tests, so that a pixel dropped by one of the continues below is already
      // marked invalid.
      out[j] = {kInvalid[0], kInvalid[1]};
      if (d > radius) continue;
      // Moving the wanted radius into the constant term makes the angle in degrees a root of the
      // polynomial.
      const double theta = qelrender::SolveQuarticInRange(c[0] - d * r_max / radius, c[1], c[2],
                                                          c[3], c[4], 0, max_degrees);
      // -1 is no root; the range is widened a little, so a root at the axis may come out just
      // below 0.
      if (theta == kNoRoot) continue;
      const auto theta_r = static_cast<float>(std::max(theta, 0.0) * std::numbers::pi / 180);
      if (theta_r >= half_fov) continue;
      const float phi = std::atan2(dy, dx);
      const cv::Vec3f direction(std::cos(phi) * std::sin(theta_r),
                                std::sin(phi) * std::sin(theta_r), std::cos(theta_r));
      const cv::Vec3f p = r * direction;
      const float length = static_cast<float>(cv::norm(p));
      // Rounding can carry the quotient slightly past 1, where acos would give NaN.
      const float beta = std::acos(std::clamp(p[2] / length, -1.0f, 1.0f));
      float lambda = std::atan2(p[1] / length, p[0] / length);
      if (lambda < 0) lambda += static_cast<float>(kTwoPi);
      // Columns run against the longitude: a quarter turn, lambda = pi / 2, gives n = 0.75.
      float n = static_cast<float>((kTwoPi - lambda) / kTwoPi);
      // Lens 0 is given the range from 0.5 up to 1.5, so that its columns do not jump where the
      // panorama wraps and neighbouring entries can be interpolated. Example: n = 0.1 on a map
      // 1920 wide is stored as column 2112, so readers must accept columns beyond mapWidth.
      if (k == 0 && n < 0.5f) n += 1;
      out[j] = {static_cast<float>(mapWidth) * n,
                static_cast<float>((mapHeight - 1) * beta / std::numbers::pi)};
    }
  });
}

// A one-channel panorama is taken as an alpha and a three-channel one as a gain, of which the
// first channel is used. Pixels without a panorama position keep what out held: 0 or 1 after a new
// allocation, the earlier content if the matrix already had the asked size.
void TemplateBlenderImpl::panoAlphaToFisheye(const cv::Mat& panoImage, const cv::Mat& map,
                                             cv::Mat& out, int width, int height) const {
  if (map.empty() || map.type() != CV_32FC2) return;
  if (panoImage.depth() != CV_32F || (panoImage.channels() != 1 && panoImage.channels() != 3)) {
    return;
  }
  const bool gains = panoImage.channels() == 3;
  // Reallocated whenever the size differs, so that the result always has the asked size.
  if (out.cols != width || out.rows != height || out.type() != CV_32FC1) {
    out.create(height, width, CV_32FC1);
    out.setTo(gains ? 1.0 : 0.0);
  }
  // One factor serves both axes, so map and output must have the same proportions. A map of 800
  // columns read for an output of 400 is sampled at each second entry.
  const float s = static_cast<float>(map.cols) / static_cast<float>(out.cols);
  const float period[2] = {static_cast<float>(mapWidth), static_cast<float>(mapHeight)};
  const float threshold[2] = {static_cast<float>(mapWidth / 2), static_cast<float>(mapHeight / 2)};
  const SampledImage pano(panoImage);
  tbb::parallel_for(0, out.rows, [&](int i) {
    auto* row = out.ptr<float>(i);
    for (int j = 0; j < out.cols; ++j) {
      const float at[2] = {static_cast<float>(j) * s, static_cast<float>(i) * s};
      float p[2] = {kInvalid[0], kInvalid[1]};
      sampleBilinearVec2fEx(map, at, p, kInvalid, period, threshold, false, false, true, true);
      // Written as a negation so that NaN positions are skipped along with the invalid ones.
      if (!(p[0] >= 0 && p[1] >= 0)) continue;
      if (gains) {
        cv::Vec3f g(0, 0, 0);
        SampleBilinearAt<internal::kMapMode>(pano, {p[0], p[1]}, g, 3);
        row[j] = g[0];
      } else {
        cv::Vec<float, 1> a(0.0f);
        SampleBilinearAt<internal::kMapMode>(pano, {p[0], p[1]}, a, 1);
        row[j] = a[0];
      }
    }
  });
}

void TemplateBlenderImpl::calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& mask, int width,
                                            int height) {
  if (lensCount != 2 || leftAlpha.empty() || rightAlpha.empty() || width < 1 || height < 1) {
    LOG(W) << "hqc: fisheye alphas need an initialised pair of lenses";
    return;
  }
  alphas.resize(2);
  // The map is built on the first call and reused afterwards; lens parameters changed later do not
  // refresh it here.
  if (fisheyeToPanoMap.empty()) {
    fisheyeToPanoMap = cv::Mat::zeros(2 * kAlphaCacheSize, kAlphaCacheSize, CV_32FC2);
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat half =
          fisheyeToPanoMap.rowRange(lens * kAlphaCacheSize, (lens + 1) * kAlphaCacheSize);
      buildFisheyeToPanoMap(half, -1, kAlphaCacheSize, kAlphaCacheSize, lens);
    }
  }
  const int half_rows = fisheyeToPanoMap.rows / 2;
  panoAlphaToFisheye(leftAlpha, fisheyeToPanoMap.rowRange(0, half_rows), alphas[0], width, height);
  panoAlphaToFisheye(rightAlpha, fisheyeToPanoMap.rowRange(half_rows, 2 * half_rows), alphas[1],
                     width, height);

  cv::Mat edge = cv::Mat::zeros(mapHeight, mapWidth, CV_32FC1);
  cv::Mat seam_rotation;
  calcSeamRotationFromOffset(offsetString, seam_rotation);
  const bool narrow = useBottomBlendAngle();
  buildSeamAlpha(edge, seam_rotation, lensFov[0] - 185, 1, true, narrow, 0);
  // The two seam weights are complements and add up to 1 at each panorama pixel.
  const cv::Mat other = 1.0 - edge;
  buildLensMask({edge, other}, mask);
}

// Types 39 and 52 get gains from the rim curves, type 27 from the panorama's gain template; for
// other types alpha is left alone. Type 39 ignores the width passed in and derives it from the
// height.
void TemplateBlenderImpl::calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width,
                                                             int height, bool edgeBoost) {
  if (!alpha.isMat() || lensTypes.size() < 2 || lensImageHeights.size() < 2 ||
      lensImageWidths.size() < 2 || lensCircleX.size() < 2 || lensImageHeights[0] <= 0) {
    return;
  }
  const int type = lensTypes[0];
  std::vector<float> curves[2];
  if (type == 39) {
    curves[0] = Boosted(kRimGains39Lens0, edgeBoost);
    curves[1] = Boosted(kRimGains39Lens1, edgeBoost);
    width = 2 * height;
  } else if (type == 52) {
    curves[0] = curves[1] = Boosted(kRimGains52, edgeBoost);
  } else if (type != 27) {
    return;
  }
  cv::Mat& out = alpha.getMatRef();
  // A picture twice as high as wide holds the lenses one above the other. The output follows that
  // layout: side by side with height 800 gives 800 rows by 1600 columns, stacked with width 800
  // gives 1600 rows by 800 columns.
  const bool stacked = lensImageHeights[0] == 2 * lensImageWidths[0];
  const int side = stacked ? width : height;
  if (side < 1) return;
  if (stacked) {
    out.create(2 * side, side, CV_32FC1);
  } else {
    out.create(side, 2 * side, CV_32FC1);
  }
  out.setTo(1.0);
  // Views into the output with the size and type that panoAlphaToFisheye expects, so its results
  // land in out instead of a new matrix.
  cv::Mat squares[2] = {out(cv::Rect(0, 0, side, side)), stacked
                                                             ? out(cv::Rect(0, side, side, side))
                                                             : out(cv::Rect(side, 0, side, side))};
  if (type == 27) {
    const int half_rows = fisheyeToPanoMap.rows / 2;
    // The fisheye map must have been filled beforehand, as calcFisheyeAlphav does; without it the
    // squares keep their gain of 1.
    if (!fisheyeToPanoMap.empty() && !templateAlpha.empty() && lensRects.size() >= 2) {
      for (int k = 0; k < 2; ++k) {
        const cv::Mat half = fisheyeToPanoMap.rowRange(k * half_rows, (k + 1) * half_rows);
        panoAlphaToFisheye(templateAlpha(lensRects[k]), half, squares[k], side, side);
      }
    }
    // The gain is handed out once; later calls get a neutral one.
    if (!templateAlpha.empty()) templateAlpha.setTo(cv::Scalar::all(1));
    return;
  }
  const float k = static_cast<float>(out.rows) / static_cast<float>(lensImageHeights[0]);
  // Circle centres are scaled to the output and made relative to their own square. For a picture
  // 6080 x 3040 and 800 output rows, lens 1's x of 4560 becomes (4560 - 3040) * 800 / 3040 = 400.
  const float cx[2] = {k * lensCircleX[0],
                       stacked ? k * lensCircleX[1]
                               : k * (lensCircleX[1] - static_cast<float>(lensImageWidths[1] / 2))};
  const float cy[2] = {k * lensCircleY[0],
                       stacked ? k * (lensCircleY[1] - static_cast<float>(lensImageHeights[1] / 2))
                               : k * lensCircleY[1]};
  for (int lens = 0; lens < 2; ++lens) {
    FillRimGains(curves[lens], squares[lens], cx[lens], cy[lens], k * lensCircleRadius[lens]);
  }
}

}  // namespace tvq::stitcher
