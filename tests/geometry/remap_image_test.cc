#include "geometry/remap_image.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "geometry/bilinear_samplers.h"
#include "geometry/remap_image_wide.h"
#include "geometry/sampler_model.h"
#include "support/process.h"

namespace tvq {
namespace {

cv::Mat Random(cv::Size size, int type, double low, double high, uint64_t seed) {
  cv::Mat image(size, type);
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, low, high);
  return image;
}

// Positions in pixels or normalised, with a share of (0, 0), of zero x and of negative entries.
cv::Mat RandomMap(cv::Size size, cv::Size source, int kind, uint64_t seed) {
  const float w = kind ? 1.0f : static_cast<float>(source.width);
  const float h = kind ? 1.0f : static_cast<float>(source.height);
  cv::Mat map = Random(size, CV_32FC2, -0.3, 1.3, seed);
  cv::multiply(map, cv::Scalar(w, h), map);
  cv::RNG pick(seed + 1);
  for (size_t i = 0; i < map.total() / 4; ++i) {
    auto& entry = map.at<cv::Vec2f>(pick.uniform(0, map.rows), pick.uniform(0, map.cols));
    switch (i % 3) {
      case 0:
        entry = {0, 0};
        break;
      case 1:
        entry[0] = 0;
        break;
      default:
        entry = {-entry[0] - 1, entry[1]};
        break;
    }
  }
  return map;
}

void Append(std::string& bytes, const cv::Mat& image) {
  cv::Mat floats;
  image.convertTo(floats, CV_32FC(image.channels()));
  for (int r = 0; r < floats.rows; ++r) {
    bytes.append(reinterpret_cast<const char*>(floats.ptr(r)), floats.cols * floats.elemSize());
  }
}

struct RemapCase {
  std::string name;
  cv::Mat src, map, mask, preset, ours;
  int mode = 0;
};

template <typename T>
RemapCase RemapOnce(bool masked, int border, int kind, cv::Size dst_size, cv::Size map_size,
                    uint64_t seed) {
  constexpr int kType = cv::traits::Type<T>::value;
  const double high = CV_MAT_DEPTH(kType) == CV_8U    ? 256
                      : CV_MAT_DEPTH(kType) == CV_16U ? 65536
                                                      : 1;
  RemapCase c;
  c.name = std::string(masked ? "masked" : "unmasked") + " type " + std::to_string(kType) +
           " border " + std::to_string(border) + " kind " + std::to_string(kind) + " map " +
           std::to_string(map_size.width) + "x" + std::to_string(map_size.height);
  c.mode = border + 4 * kind;
  c.src = Random({23, 17}, kType, 0, high, seed);
  c.map = RandomMap(map_size, c.src.size(), kind, seed + 2);
  c.mask = masked ? Random(dst_size, CV_8UC1, 0, 2, seed + 3) * 255 : cv::Mat();
  c.preset = Random(dst_size, kType, 0, high, seed + 4);
  c.ours = c.preset.clone();
  if (masked) {
    remapImage<T>(c.src, c.ours, c.map, c.mask, border, kind);
  } else {
    remapImage<T>(c.src, c.ours, c.map, border, kind);
  }
  return c;
}

TEST(RemapImage, AllFormsMatchTheModel) {
  std::vector<RemapCase> cases;
  uint64_t seed = 1;
  for (const bool masked : {true, false}) {
    for (const auto& [border, kind] : {std::pair{0, 1}, {2, 0}, {3, 1}, {1, 0}}) {
      for (const cv::Size map_size : {cv::Size(31, 19), cv::Size(15, 9), cv::Size(40, 25)}) {
        const cv::Size dst(31, 19);
        cases.push_back(RemapOnce<uchar>(masked, border, kind, dst, map_size, seed += 10));
        cases.push_back(RemapOnce<cv::Vec3b>(masked, border, kind, dst, map_size, seed += 10));
        cases.push_back(RemapOnce<ushort>(masked, border, kind, dst, map_size, seed += 10));
        cases.push_back(RemapOnce<float>(masked, border, kind, dst, map_size, seed += 10));
        cases.push_back(RemapOnce<cv::Vec2f>(masked, border, kind, dst, map_size, seed += 10));
        cases.push_back(RemapOnce<cv::Vec3f>(masked, border, kind, dst, map_size, seed += 10));
      }
    }
  }
  std::string bytes;
  for (const RemapCase& c : cases) {
    const bool integral = c.src.depth() != CV_32F;
    const int32_t header[] = {!c.mask.empty(),  c.mode,      integral,    c.src.rows, c.src.cols,
                              c.src.channels(), c.ours.rows, c.ours.cols, c.map.rows, c.map.cols};
    bytes.append(reinterpret_cast<const char*>(header), sizeof(header));
    Append(bytes, c.src);
    Append(bytes, c.map);
    if (!c.mask.empty()) Append(bytes, c.mask);
    Append(bytes, c.preset);
    Append(bytes, c.ours);
  }
  const std::string script =
      std::string(stitcher::testing::kPythonSamplerModel) + support::kPythonTakeInput + R"(
while at < len(data):
    masked, mode, integral, rows, cols, n, drows, dcols, mrows, mcols = take(np.int32, 10)
    src = take(f32, rows * cols * n).reshape(rows, cols, n)
    grid = take(f32, mrows * mcols * 2).reshape(mrows, mcols, 2)
    mask = take(f32, drows * dcols).reshape(drows, dcols) if masked else np.ones((drows, dcols))
    expected = take(f32, drows * dcols * n).reshape(drows * dcols, n).copy()
    ours = take(f32, drows * dcols * n).reshape(drows * dcols, n)
    r, c = np.mgrid[0:drows, 0:dcols].reshape(2, -1)
    if (mrows, mcols) == (drows, dcols):
        m = grid.reshape(-1, 2)
    else:
        sx, sy = f32(mcols) / f32(dcols), f32(mrows) / f32(drows)
        at_map = np.stack([c.astype(f32) * sx, r.astype(f32) * sy], -1)
        m = sample(grid, at_map, 2, False, False, 0)
    if masked:
        write = (mask.reshape(-1) != 0) & ~((m[:, 0] == 0) & (m[:, 1] == 0))
    else:
        write = (m[:, 0] > 0) & (m[:, 1] > 0)
    expected[write] = sample(src, m[write], mode, False, integral, 77)
    print(np.sum(expected != ours), np.sum(write), np.sum(~write))
)";
  const std::vector<double> results = support::ParseNumbers(support::RunPython(script, {}, bytes));
  ASSERT_EQ(results.size(), 3 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[3 * i], 0) << "values that differ from the model";
    EXPECT_GT(results[3 * i + 1], 100) << "pixels written";
    EXPECT_GT(results[3 * i + 2], 50) << "pixels kept";
  }
}

TEST(RemapImage, KnownAnswers) {
  cv::Mat columns(3, 100, CV_32FC1);
  for (int c = 0; c < 100; ++c) columns.col(c).setTo(c);
  cv::Mat corner(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  corner.at<cv::Vec3b>(0, 0) = {200, 100, 50};
  const cv::Mat one_pixel_mask(1, 1, CV_8UC1, cv::Scalar(255));
  const auto at = [](float x, float y) { return cv::Mat(1, 1, CV_32FC2, cv::Scalar(x, y)); };

  cv::Mat blended(1, 1, CV_32FC1, cv::Scalar(-1));
  remapImage<float>(columns, blended, at(-0.5f, 1), one_pixel_mask, 2, 0);
  EXPECT_FLOAT_EQ(blended.at<float>(0), 49.5f) << "columns 99 and 0, equally";

  const struct {
    const char* what;
    bool masked;
    cv::Vec2f position;
    cv::Vec3b expected;
  } cases[] = {
      {"masked (0, 0) is no source", true, {0, 0}, {9, 9, 9}},
      {"masked (0, 5) is sampled", true, {0, 5}, {1, 2, 3}},
      {"masked negative positions are sampled and clamped", true, {-3, -3}, {200, 100, 50}},
      {"unmasked (0, 5) is no source", false, {0, 5}, {9, 9, 9}},
      {"unmasked (-1, 5) is no source", false, {-1, 5}, {9, 9, 9}},
      {"unmasked (0.5, 5) is sampled", false, {0.5f, 5}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat dst(1, 1, CV_8UC3, cv::Scalar(9, 9, 9));
    if (c.masked) {
      remapImage<cv::Vec3b>(corner, dst, at(c.position[0], c.position[1]), one_pixel_mask, 0, 0);
    } else {
      remapImage<cv::Vec3b>(corner, dst, at(c.position[0], c.position[1]), 0, 0);
    }
    EXPECT_EQ(dst.at<cv::Vec3b>(0), c.expected);
  }
}

TEST(RemapImage, SmallerMapsAreSampledWithTheirColumnsWrapping) {
  // Destination column 3 of 4 reads the two-column map at x = 1.5, between its columns 1 and 0.
  cv::Mat map(1, 2, CV_32FC2);
  map.at<cv::Vec2f>(0) = {10, 1};
  map.at<cv::Vec2f>(1) = {20, 1};
  cv::Mat columns(2, 40, CV_32FC1);
  for (int c = 0; c < 40; ++c) columns.col(c).setTo(c);
  cv::Mat dst(2, 4, CV_32FC1, cv::Scalar(-1));
  remapImage<float>(columns, dst, map, 0, 0);
  EXPECT_FLOAT_EQ(dst.at<float>(0, 0), 10);
  EXPECT_FLOAT_EQ(dst.at<float>(0, 1), 15);
  EXPECT_FLOAT_EQ(dst.at<float>(0, 2), 20);
  EXPECT_FLOAT_EQ(dst.at<float>(1, 3), 15);
}

// Brings a coordinate onto an axis of `size` taps by the samplers' rule, written out plainly.
// Returns false for a wrapped coordinate that is not finite, which leaves the pixel alone.
bool PlaceByRule(bool wrapped, float& v, int size, int& first, int& second) {
  const auto extent = static_cast<float>(size);
  if (wrapped) {
    if (!std::isfinite(v)) return false;
    if (v < 0) {
      v = std::fmod(v, extent) + extent;
      if (v == extent) v = 0;
    } else if (v >= extent) {
      v = std::fmod(v, extent);
    }
    first = static_cast<int>(v);
    second = first + 1 < size ? first + 1 : 0;
  } else {
    v = v < extent - 1 ? v : extent - 1;
    v = v > 0 ? v : 0;
    first = static_cast<int>(v);
    second = std::min(first + 1, size - 1);
  }
  return true;
}

// The rule for pixels of N elements E, written out plainly: the map entry scaled for a normalised
// mode, each axis wrapped or clamped by `mode`, the four weights, and per channel the sum in the
// samplers' order, truncated toward zero for integers. With a mask, every allowed entry but (0, 0)
// is written, as the masked form does; without one, entries with both coordinates above 0.
template <typename E, int N>
void RemapByRule(const cv::Mat& src, const cv::Mat& map, const cv::Mat& mask, int mode,
                 cv::Mat& dst) {
  using Pixel = cv::Vec<E, N>;
  const bool normalized = mode >= 4;
  const float scale_x = static_cast<float>(mode == 4 ? src.cols : src.cols - 1);
  const float scale_y = static_cast<float>(mode == 4 ? src.rows : src.rows - 1);
  for (int r = 0; r < dst.rows; ++r) {
    for (int c = 0; c < dst.cols; ++c) {
      const cv::Vec2f m = map.at<cv::Vec2f>(r, c);
      if (mask.empty() ? !(m[0] > 0 && m[1] > 0)
                       : mask.at<uchar>(r, c) == 0 || (m[0] == 0 && m[1] == 0)) {
        continue;
      }
      float x = normalized ? m[0] * scale_x : m[0];
      float y = normalized ? m[1] * scale_y : m[1];
      int x0, x1, y0, y1;
      if (!PlaceByRule((mode & 2) != 0, x, src.cols, x0, x1) ||
          !PlaceByRule((mode & 1) != 0, y, src.rows, y0, y1)) {
        continue;
      }
      const float a = (1 - x) + static_cast<float>(x0), b = (1 - y) + static_cast<float>(y0);
      const float w00 = b * a, w10 = b - w00, w01 = a - w00, w11 = ((1 - a) - b) + w00;
      Pixel& out = dst.at<Pixel>(r, c);
      for (int k = 0; k < N; ++k) {
        const float sum = static_cast<float>(src.at<Pixel>(y0, x1)[k]) * w10 +
                          static_cast<float>(src.at<Pixel>(y0, x0)[k]) * w00 +
                          static_cast<float>(src.at<Pixel>(y1, x0)[k]) * w01 +
                          static_cast<float>(src.at<Pixel>(y1, x1)[k]) * w11;
        if constexpr (std::is_integral_v<E>) {
          out[k] = static_cast<E>(static_cast<int>(sum));
        } else {
          out[k] = sum;
        }
      }
    }
  }
}

// Bytes whose last one is followed by an inaccessible page, so that a read past them faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t usable = (size + page - 1) / page * page;
    void* pages = mmap(nullptr, usable + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    pages_ = static_cast<uint8_t*>(pages);
    mapped_ = usable + page;
    if (mprotect(pages_, usable, PROT_READ | PROT_WRITE) == 0) data_ = pages_ + usable - size;
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() {
    if (pages_) munmap(pages_, mapped_);
  }

  // Null when the pages could not be had.
  uint8_t* data() const { return data_; }

 private:
  uint8_t* pages_ = nullptr;
  size_t mapped_ = 0;
  uint8_t* data_ = nullptr;
};

// A lens seen from a panorama, normalised, (0, 0) where the lens does not see; for pixel units the
// positions are scaled to the source. Some entries are not finite, negative, on the first column,
// on the last column, or at the last two pixels, where a sampler reads the image's final bytes. An
// undefined coordinate beside 0, or two of them, is not (0, 0), so a masked remap writes it.
cv::Mat FisheyeMap(cv::Size size, cv::Size source, int kind, uint64_t seed) {
  cv::Mat map(size, CV_32FC2);
  for (int r = 0; r < size.height; ++r) {
    const double theta = CV_PI * (r + 0.5) / size.height;
    for (int c = 0; c < size.width; ++c) {
      const double phi = 2 * CV_PI * (c + 0.5) / size.width;
      const double angle = std::acos(std::sin(theta) * std::cos(phi));
      const double around = std::atan2(std::cos(theta), std::sin(theta) * std::sin(phi));
      const double radius = 0.55 * angle / (CV_PI / 2);
      map.at<cv::Vec2f>(r, c) = angle < 0.95 * CV_PI / 2
                                    ? cv::Vec2f(static_cast<float>(0.5 + radius * std::cos(around)),
                                                static_cast<float>(0.5 + radius * std::sin(around)))
                                    : cv::Vec2f(0, 0);
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Vec2f odd[] = {{nan, 0.5f}, {0.5f, nan}, {inf, 0.2f}, {-inf, 0.7f}, {0.3f, -0.2f},
                           {0, 0.6f},   {1, 1},      {2, 1.5f},   {0.9999f, 1}, {0.5f, 0},
                           {nan, 0},    {0, nan},    {nan, nan}};
  cv::RNG pick(seed);
  for (int i = 0; i < size.area() / 50; ++i) {
    map.at<cv::Vec2f>(pick.uniform(0, size.height), pick.uniform(0, size.width)) =
        odd[i % std::size(odd)];
  }
  // Whole runs at the last pixel, between the last two of the last row, and on the last column.
  const double before_last = (source.width - 1.5) / source.width;
  map.row(size.height / 2).colRange(40, 64).setTo(cv::Scalar(1, 1));
  map.row(size.height / 3).colRange(8, 29).setTo(cv::Scalar(0.99995, 0.9999));
  map.row(size.height / 4).colRange(64, 90).setTo(cv::Scalar(before_last, 1));
  map.row(size.height / 5).colRange(100, 130).setTo(cv::Scalar(1, 0.5));
  if (kind == 0) cv::multiply(map, cv::Scalar(source.width, source.height), map);
  return map;
}

TEST(RemapImage, LensMapsMatchThePlainRuleToTheBit) {
  // Regions of larger matrices: rows of the source are apart by more than its width and its last
  // pixel ends the accessible memory, and the destination starts at an odd byte.
  const cv::Size parent_size(705, 530);
  const GuardedBytes source_bytes(parent_size.area() * 3);
  ASSERT_NE(source_bytes.data(), nullptr);
  cv::Mat source_parent(parent_size, CV_8UC3, source_bytes.data());
  Random(parent_size, CV_8UC3, 0, 256, 11).copyTo(source_parent);
  const cv::Mat src = source_parent(cv::Rect(4, 7, 701, 523));
  // In a uniform region the truncated sums land just below or on the value, so the order of the
  // float steps shows.
  src(cv::Rect(150, 100, 300, 250)).setTo(cv::Scalar(107, 60, 201));
  const cv::Size size(517, 259);
  cv::Mat mask = Random(size, CV_8UC1, 0, 2, 12);
  mask.rowRange(30, 200).colRange(100, 400).setTo(7);
  mask.rowRange(120, 140).setTo(0);
  // Every form that the processor runs: four pixels at a time, and eight with their taps gathered
  // or read in pairs.
  const bool paired_by_default = internal::WideRemapPairedTaps();
  const struct {
    const char* name;
    bool wide, paired;
  } forms[] = {{"four pixels", false, false}, {"gathered", true, false}, {"paired", true, true}};
  for (const auto& form : forms) {
    if (form.wide && !internal::HasWideRemap()) continue;
    internal::EnableWideRemap(form.wide);
    internal::UseWideRemapPairedTaps(form.paired);
    for (const bool masked : {true, false}) {
      for (int mode = 0; mode < stitcher::kSamplerModes; ++mode) {
        SCOPED_TRACE(std::string(form.name) + (masked ? " masked" : " unmasked") + " mode " +
                     std::to_string(mode));
        const int border = mode % 4, kind = mode / 4;
        const cv::Mat map = FisheyeMap(size, src.size(), kind, 13 + mode);
        cv::Mat parent = Random({size.width + 2, size.height}, CV_8UC3, 0, 256, 14 + mode);
        const cv::Mat preset = parent.clone();
        cv::Mat dst = parent.colRange(1, size.width + 1);
        if (masked) {
          remapImage<cv::Vec3b>(src, dst, map, mask, border, kind);
        } else {
          remapImage<cv::Vec3b>(src, dst, map, border, kind);
        }
        cv::Mat expected = preset.clone();
        cv::Mat expected_dst = expected.colRange(1, size.width + 1);
        RemapByRule<uchar, 3>(src, map, masked ? mask : cv::Mat(), mode, expected_dst);
        const cv::Mat differs = expected != preset;
        cv::Mat changed;
        cv::reduce(differs.reshape(1, static_cast<int>(differs.total())), changed, 1,
                   cv::REDUCE_MAX);
        EXPECT_GT(cv::countNonZero(changed), size.area() / 6) << "pixels written";
        EXPECT_EQ(cv::countNonZero(parent.reshape(1) != expected.reshape(1)), 0);
      }
    }
  }
  internal::EnableWideRemap(true);
  internal::UseWideRemapPairedTaps(paired_by_default);
}

TEST(RemapImage, ComposedPixelMapsMatchThePlainRuleToTheBit) {
  // Regions of a larger source, so that their rows are apart by more than their width and their
  // last pixel ends the memory: most of it, its last column alone and its last row alone.
  const cv::Size parent_size(206, 82);
  std::vector<float> source_floats(parent_size.area() * 2);
  cv::Mat source_parent(parent_size, CV_32FC2, source_floats.data());
  Random(parent_size, CV_32FC2, -500, 500, 21).copyTo(source_parent);
  const struct {
    const char* name;
    cv::Rect region;
  } sources[] = {{"wide source", {3, 5, 203, 77}},
                 {"one column", {205, 5, 1, 77}},
                 {"one row", {3, 81, 203, 1}}};
  // Each axis clamped or wrapped; the masked form as the seam finder calls it.
  const struct {
    int mode;
    bool masked;
  } modes[] = {{0, false}, {1, false}, {2, false}, {3, false}, {0, true}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    const cv::Mat src = source_parent(source.region);
    // Positions that move every pixel by a few pixels, running past both ends of the rows and
    // below the last row, as a turn of a panorama does; the first columns and rows fall at or
    // below 0 and are not written by the unmasked form.
    const cv::Size size(src.cols + 7, src.rows + 4);
    cv::Mat map(size, CV_32FC2);
    for (int r = 0; r < size.height; ++r) {
      for (int c = 0; c < size.width; ++c) {
        map.at<cv::Vec2f>(r, c) = {static_cast<float>(c + 3.25 * std::sin(r * 0.3)) - 1.5f,
                                   static_cast<float>(r + 2.5 * std::cos(c * 0.2)) - 1.0f};
      }
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float width = static_cast<float>(src.cols), height = static_cast<float>(src.rows);
    const float last_row = height - 1;
    // Exactly on taps, on the last column where the neighbour is column 0, at the width and its
    // multiples, at and past the last row, beside the last pixel, negative multiples of the size,
    // and positions with no place.
    const cv::Vec2f odd[] = {{width - 1, 3},
                             {width - 0.5f, 7.25f},
                             {width, 2.5f},
                             {3 * width + 1.75f, 9},
                             {12.5f, last_row},
                             {40.25f, last_row + 9},
                             {1e-30f, 1e-30f},
                             {inf, 4},
                             {nan, 4},
                             {17, inf},
                             {17, nan},
                             {width + 1e-4f, 1},
                             {width - 1.25f, last_row + 2},
                             {2.5f, height - 1e-4f},
                             {1e30f, 3e9f},
                             {-2 * width, -1e-7f},
                             {-inf, 5}};
    cv::RNG pick(22);
    for (int i = 0; i < size.area() / 40; ++i) {
      map.at<cv::Vec2f>(pick.uniform(0, size.height), pick.uniform(0, size.width)) =
          odd[i % std::size(odd)];
    }
    // Whole runs at the wrap and beside the last pixel, so that groups of neighbouring pixels
    // meet them together.
    const auto run = [&](int begin, int end) {
      return cv::Range(std::min(begin, size.width - 8), std::min(end, size.width));
    };
    map.row(size.height / 2).colRange(run(16, 40)).setTo(cv::Scalar(width - 0.25, 11.5));
    map.row(size.height / 3).colRange(run(8, 32)).setTo(cv::Scalar(width - 1.5, last_row + 0.5));
    const cv::Mat mask = Random(size, CV_8UC1, 0, 2, 24);
    const cv::Mat preset = Random({size.width + 3, size.height}, CV_32FC2, -9, 9, 23);
    for (const auto& [mode, masked] : modes) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (masked ? " masked" : ""));
      cv::Mat expected = preset.clone();
      cv::Mat expected_dst = expected.colRange(1, size.width + 1);
      RemapByRule<float, 2>(src, map, masked ? mask : cv::Mat(), mode, expected_dst);
      EXPECT_GT(cv::countNonZero(expected.reshape(1) != preset.reshape(1)), size.area() / 2);
      // Both forms where the processor has the wide one.
      for (const bool wide : {false, internal::HasWideRemap()}) {
        SCOPED_TRACE(wide ? "wide" : "four pixels");
        internal::EnableWideRemap(wide);
        cv::Mat parent = preset.clone();
        cv::Mat dst = parent.colRange(1, size.width + 1);
        if (masked) {
          remapImage<cv::Vec2f>(src, dst, map, mask, mode, 0);
        } else {
          remapImage<cv::Vec2f>(src, dst, map, mode, 0);
        }
        int differing = 0;
        for (int r = 0; r < parent.rows; ++r) {
          differing +=
              std::memcmp(parent.ptr(r), expected.ptr(r), parent.cols * parent.elemSize()) != 0;
        }
        EXPECT_EQ(differing, 0) << "rows that differ in some bit";
      }
    }
  }
  internal::EnableWideRemap(true);
}

TEST(RemapImage, ThreadCountDoesNotChangeTheResult) {
  const cv::Mat src = Random({300, 200}, CV_8UC3, 0, 256, 3);
  const cv::Mat map = RandomMap({257, 190}, src.size(), 1, 4);
  const cv::Mat mask = Random({257, 190}, CV_8UC1, 0, 2, 5);
  cv::Mat results[2];
  for (const int threads : {1, 8}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    cv::Mat& dst = results[threads > 1];
    dst = cv::Mat(190, 257, CV_8UC3, cv::Scalar(7, 7, 7));
    remapImage<cv::Vec3b>(src, dst, map, mask, 0, 1);
  }
  EXPECT_EQ(cv::norm(results[0], results[1], cv::NORM_INF), 0);
}

TEST(RemapImage, WrongArgumentsLeaveTheDestinationAlone) {
  const cv::Mat src = Random({8, 6}, CV_8UC3, 0, 256, 1);
  const cv::Mat map = RandomMap({8, 6}, src.size(), 0, 2);
  const cv::Mat mask(6, 8, CV_8UC1, cv::Scalar(1));
  const cv::Mat preset(6, 8, CV_8UC3, cv::Scalar(5, 6, 7));
  using Call = std::function<void(cv::Mat&)>;
  const struct {
    const char* what;
    Call call;
  } cases[] = {
      {"empty source", [&](cv::Mat& d) { remapImage<cv::Vec3b>(cv::Mat(), d, map, mask, 0, 0); }},
      {"source of another type",
       [&](cv::Mat& d) { remapImage<cv::Vec3b>(cv::Mat(8, 6, CV_8UC1), d, map, 0, 0); }},
      {"T of another type than the images",
       [&](cv::Mat& d) { remapImage<cv::Vec3f>(src, d, map, 0, 0); }},
      {"map of another type",
       [&](cv::Mat& d) { remapImage<cv::Vec3b>(src, d, cv::Mat(6, 8, CV_32FC1), 0, 0); }},
      {"mask of another type",
       [&](cv::Mat& d) { remapImage<cv::Vec3b>(src, d, map, cv::Mat(6, 8, CV_16UC1), 0, 0); }},
      {"mask smaller than the destination",
       [&](cv::Mat& d) { remapImage<cv::Vec3b>(src, d, map, mask.rowRange(0, 5), 0, 0); }},
      {"empty mask", [&](cv::Mat& d) { remapImage<cv::Vec3b>(src, d, map, cv::Mat(), 0, 0); }},
      {"border mode 4", [&](cv::Mat& d) { remapImage<cv::Vec3b>(src, d, map, mask, 4, 0); }},
      {"border mode -1", [&](cv::Mat& d) { remapImage<cv::Vec3b>(src, d, map, -1, 0); }},
      {"kind 2", [&](cv::Mat& d) { remapImage<cv::Vec3b>(src, d, map, mask, 0, 2); }},
      {"empty map", [&](cv::Mat& d) { remapImage<cv::Vec3b>(src, d, cv::Mat(), 0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat dst = preset.clone();
    c.call(dst);
    EXPECT_EQ(cv::norm(dst, preset, cv::NORM_INF), 0);
  }
  cv::Mat gray(6, 8, CV_8UC1, cv::Scalar(4));
  remapImage<cv::Vec3b>(src, gray, map, mask, 0, 0);
  EXPECT_EQ(cv::countNonZero(gray != 4), 0) << "a destination of another type";
  cv::Mat dst = preset.clone();
  remapImage<cv::Vec3b>(src, dst, map, mask, 0, 0);
  EXPECT_GT(cv::norm(dst, preset, cv::NORM_INF), 0) << "the same call with sound arguments";
}

}  // namespace
}  // namespace tvq
