// The per-sample passes against plain loops that take the same single-precision steps one sample
// at a time. Results are integers, so they must agree bit for bit. Widths are not multiples of any
// vector length and the inputs are views into larger images, so tails and row strides show.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "vision/isp/color/color.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/fast_gray.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/common/row_kernels.h"
#include "vision/isp/curve/tone_curve.h"
#include "vision/isp/demosaic/demosaic.h"
#include "vision/isp/white_balance/raw_process.h"

namespace hqc::isp {
namespace {

// Uniform 16-bit samples in [lo, hi], as a view with a margin so that rows are not contiguous.
cv::Mat Samples(int rows, int cols, int type, int seed, int lo = 0, int hi = 65535) {
  cv::Mat whole(rows + 3, cols + 5, type);
  cv::RNG rng(seed);
  rng.fill(whole, cv::RNG::UNIFORM, lo, hi + 1);
  return whole(cv::Rect(3, 1, cols, rows));
}

uint16_t RoundedSaturated(float value) {
  if (!(value > 0)) return 0;
  if (value >= 65535) return 65535;
  return static_cast<uint16_t>(std::nearbyint(value));
}

void ExpectSame(const cv::Mat& ours, const cv::Mat& reference) {
  ASSERT_EQ(ours.size(), reference.size());
  ASSERT_EQ(ours.type(), reference.type());
  EXPECT_EQ(cv::norm(ours, reference, cv::NORM_INF), 0);
}

// The passes built on the row kernels, once in each form of them that this processor runs.
class PerSampleForms : public testing::TestWithParam<RowKernelForm> {
 protected:
  void SetUp() override { ASSERT_TRUE(UseRowKernelForm(GetParam())); }
  void TearDown() override { UseRowKernelForm(FastestRowKernelForm()); }
};

std::vector<RowKernelForm> FormsThatRun() {
  std::vector<RowKernelForm> forms;
  for (const RowKernelForm form :
       {RowKernelForm::kBaseline, RowKernelForm::kAvx2, RowKernelForm::kAvx2PlainLookUps}) {
    if (RowKernelFormRuns(form)) forms.push_back(form);
  }
  return forms;
}

TEST(RowKernelForms, TheChosenFormRunsAndIsOneWithTheWidestKernels) {
  const RowKernelForm chosen = FastestRowKernelForm();
  EXPECT_TRUE(RowKernelFormRuns(chosen));
  EXPECT_EQ(FastestRowKernelForm(), chosen) << "chosen once per process";
  // The AVX2 forms differ from each other only in their look-ups; where they run, one is chosen.
  if (RowKernelFormRuns(RowKernelForm::kAvx2)) {
    EXPECT_NE(chosen, RowKernelForm::kBaseline);
  }
}

INSTANTIATE_TEST_SUITE_P(, PerSampleForms, testing::ValuesIn(FormsThatRun()),
                         [](const testing::TestParamInfo<RowKernelForm>& info) {
                           switch (info.param) {
                             case RowKernelForm::kAvx2:
                               return "Avx2";
                             case RowKernelForm::kAvx2PlainLookUps:
                               return "Avx2PlainLookUps";
                             default:
                               return "Baseline";
                           }
                         });

TEST_P(PerSampleForms, ToneTableLooksUpEverySampleAndClampsAboveItsEnd) {
  // Tables that cover the 16-bit range, stop one short of it or go far beyond it, shorter ones of
  // every size modulo four, those of 8-bit samples and ones shorter than four entries; random
  // entries, so that a look-up one entry off shows.
  for (const int entries :
       {1 << 20, 65536, 65537, 65538, 65539, 65535, 40001, 40000, 39998, 256, 255, 5, 4, 3, 2, 1}) {
    Curve<uint8_t> table;
    table.Reset(entries);
    cv::RNG(entries).fill(cv::Mat(1, entries, CV_8UC1, table.data()), cv::RNG::UNIFORM, 0, 256);
    const int last = entries - 1;
    // Samples over the whole range, and about the table's end so that its last entries are met.
    // Widths leave tails of every length behind the vectors, and narrow rows hold no whole one.
    const cv::Mat images[] = {
        Samples(7, 133, CV_16UC3, entries),
        Samples(5, 37, CV_16UC1, entries + 1, std::max(last - 40, 0), std::min(last + 40, 65535)),
        Samples(3, 5, CV_16UC3, entries + 2, std::max(last - 8, 0), std::min(last + 8, 65535)),
        Samples(4, 97, CV_16UC1, entries + 3, std::max(last - 3, 0), std::min(last + 3, 65535)),
        Samples(2, 1, CV_16UC1, entries + 4),
    };
    for (const cv::Mat& image : images) {
      SCOPED_TRACE(testing::Message() << entries << " entries, " << image.cols << " x "
                                      << image.channels() << " wide");
      cv::Mat ours, reference(image.size(), CV_MAKETYPE(CV_8U, image.channels()));
      ASSERT_TRUE(UseCurve(image, ours, reference.type(), table).ok());
      for (int y = 0; y < image.rows; ++y) {
        for (int i = 0; i < image.cols * image.channels(); ++i) {
          reference.ptr<uint8_t>(y)[i] =
              table.data()[std::min<int>(image.ptr<uint16_t>(y)[i], last)];
        }
      }
      ExpectSame(ours, reference);
    }
  }
  // The built tone tables, full and short, on a colour image.
  const cv::Mat image = Samples(7, 133, CV_16UC3, 1);
  for (const int count : {65535, 40000}) {
    SCOPED_TRACE(count);
    Curve<uint8_t> table;
    ASSERT_TRUE(BuildToneCurveLut(count, table, true).ok());
    cv::Mat ours, reference(image.size(), CV_8UC3);
    ASSERT_TRUE(UseCurve(image, ours, CV_8UC3, table).ok());
    for (int y = 0; y < image.rows; ++y) {
      for (int i = 0; i < image.cols * 3; ++i) {
        reference.ptr<uint8_t>(y)[i] = table[std::min<int>(image.ptr<uint16_t>(y)[i], count)];
      }
    }
    ExpectSame(ours, reference);
  }
}

// One page between two inaccessible ones, so that a read or write just before or after what lies
// at either end of it faults.
class GuardedPage {
 public:
  GuardedPage() {
    void* pages = mmap(nullptr, 3 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    pages_ = static_cast<uint8_t*>(pages);
    usable_ = mprotect(begin(), size_, PROT_READ | PROT_WRITE) == 0;
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  ~GuardedPage() {
    if (pages_) munmap(pages_, 3 * size_);
  }

  bool usable() const { return usable_; }
  uint8_t* begin() const { return pages_ + size_; }
  uint8_t* end() const { return begin() + size_; }

 private:
  const size_t size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  uint8_t* pages_ = nullptr;
  bool usable_ = false;
};

// The two look-ups: the one for any table, and the one for a table with spare entries after its
// last, as a `Curve` holds them.
struct LookUpKernel {
  const char* name;
  void (*look_up)(const uint16_t* in, uint8_t* out, int count, const uint8_t* table, int last);
  int spare;
};
constexpr LookUpKernel kLookUpKernels[] = {
    {"any table", &LookUpSamples, 0},
    {"padded table",
     [](const uint16_t* in, uint8_t* out, int count, const uint8_t* table, int last) {
       ActiveRowKernels().padded_lookup_row(in, out, count, table, last);
     },
     kLookUpSlack},
};

TEST_P(PerSampleForms, ToneTableReadsNothingOutsideIt) {
  // Each table starts where the page starts, then ends where it ends, with its spare entries,
  // zeros, for the look-up that may read them.
  const GuardedPage page;
  ASSERT_TRUE(page.usable());
  cv::RNG rng(6);
  std::vector<uint16_t> in(203);
  std::vector<uint8_t> out(in.size());
  for (const LookUpKernel& kernel : kLookUpKernels) {
    for (const int entries : {4001, 4002, 4003, 4004, 5, 4, 3, 2, 1}) {
      for (uint8_t* const table : {page.begin(), page.end() - entries - kernel.spare}) {
        SCOPED_TRACE(testing::Message() << kernel.name << ", " << entries << " entries, at "
                                        << (table - page.begin()));
        for (int i = 0; i < entries; ++i) table[i] = static_cast<uint8_t>(rng.uniform(0, 256));
        std::fill_n(table + entries, kernel.spare, 0);
        // The first entries, the last ones and those beyond, where a read of four bytes about an
        // entry would leave the table.
        for (size_t i = 0; i < in.size(); ++i) {
          in[i] = static_cast<uint16_t>(i % 2 ? rng.uniform(0, 4)
                                              : rng.uniform(std::max(entries - 6, 0), entries + 3));
        }
        kernel.look_up(in.data(), out.data(), static_cast<int>(in.size()), table, entries - 1);
        for (size_t i = 0; i < in.size(); ++i) {
          ASSERT_EQ(out[i], table[std::min<int>(in[i], entries - 1)]) << i;
        }
      }
    }
  }
}

TEST_P(PerSampleForms, ToneTableRowTouchesOnlyItsSamples) {
  // The row's samples end where one page ends and its bytes where another does, so that a vector
  // that reaches past the count, or a load where only a fetch ahead belongs, faults. Every count up
  // to three vectors, and some about and beyond the distance the input is fetched ahead.
  const GuardedPage input, output;
  ASSERT_TRUE(input.usable() && output.usable());
  Curve<uint8_t> table;
  table.Reset(4003);
  cv::RNG rng(11);
  rng.fill(cv::Mat(1, table.size(), CV_8UC1, table.data()), cv::RNG::UNIFORM, 0, 256);
  std::vector<int> counts(97);
  for (int count = 0; count < static_cast<int>(counts.size()); ++count) counts[count] = count;
  const int most = static_cast<int>((input.end() - input.begin()) / sizeof(uint16_t));
  counts.insert(counts.end(), {511, 512, 513, 544, 1000, most - 1, most});
  for (const LookUpKernel& kernel : kLookUpKernels) {
    for (const int count : counts) {
      SCOPED_TRACE(testing::Message() << kernel.name << ", " << count);
      uint16_t* const in = reinterpret_cast<uint16_t*>(input.end()) - count;
      uint8_t* const out = output.end() - count;
      for (int i = 0; i < count; ++i) {
        in[i] = static_cast<uint16_t>(rng.uniform(0, table.size() + 4));
      }
      kernel.look_up(in, out, count, table.data(), table.max_index());
      for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], table[in[i]]) << i;
    }
  }
}

// A table of every 16-bit value with a step form: each run of 16 entries holds one random value
// or that value and then the value plus one from a random place on; runs are unrelated, so
// neighbouring runs may fall or leap.
std::vector<uint8_t> SteppedTable(int seed) {
  std::vector<uint8_t> table(65536 + kLookUpSlack);
  cv::RNG rng(seed);
  for (int run = 0; run < kStepWords; ++run) {
    const int first = rng.uniform(0, 256);
    const int rise = first == 255 ? kStepRun : rng.uniform(1, kStepRun + 1);
    for (int k = 0; k < kStepRun; ++k) table[run * kStepRun + k] = first + (k >= rise);
  }
  return table;
}

TEST(StepForm, HoldsTheToneCurvesAndEveryTableOfOneRisePerRun) {
  std::vector<uint16_t> steps(kStepWords);
  const auto expect_same_entries = [&](const uint8_t* table) {
    for (int v = 0; v < 65536; ++v) {
      const uint16_t word = steps[v / kStepRun];
      ASSERT_EQ((word & 0xFF) + (v % kStepRun >= (word >> 8)), table[v]) << v;
    }
  };
  for (const bool s_curve : {false, true}) {
    SCOPED_TRACE(s_curve);
    Curve<uint8_t> table;
    ASSERT_TRUE(BuildToneCurveLut(65535, table, s_curve).ok());
    ASSERT_TRUE(StepFormOf(table.data(), steps.data()));
    expect_same_entries(table.data());
  }
  Curve<uint8_t> rec709;
  ASSERT_TRUE(BuildRec709Lut(65535, rec709).ok());
  ASSERT_TRUE(StepFormOf(rec709.data(), steps.data()));
  expect_same_entries(rec709.data());
  const std::vector<uint8_t> stepped = SteppedTable(3);
  ASSERT_TRUE(StepFormOf(stepped.data(), steps.data()));
  expect_same_entries(stepped.data());

  // Runs that hold no step form: a fall, a rise of two, two rises, a rise and a fall back, and a
  // run that rises from 255 (the byte wraps to 0).
  const struct {
    const char* what;
    int place;
    std::vector<uint8_t> run;
  } refused[] = {
      {"a fall", 0, {9, 9, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
      {"a rise of two", 4096, {9, 9, 9, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11}},
      {"two rises", 65520, {9, 9, 9, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 11}},
      {"up and back", 160, {9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9}},
      {"past 255", 32, {255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> table = stepped;
    std::copy(c.run.begin(), c.run.end(), table.begin() + c.place);
    EXPECT_FALSE(StepFormOf(table.data(), steps.data()));
  }
}

TEST_P(PerSampleForms, StepLookUpGivesEachEntryOfItsTable) {
  const std::vector<uint8_t> table = SteppedTable(8);
  std::vector<uint16_t> steps(kStepWords);
  ASSERT_TRUE(StepFormOf(table.data(), steps.data()));
  // Every 16-bit value once, in an order that jumps about, then rows of every length about the
  // vectors' width.
  std::vector<uint16_t> in(65536);
  for (int v = 0; v < 65536; ++v) in[v] = static_cast<uint16_t>(v * 40503u);
  std::vector<uint8_t> out(in.size());
  ActiveRowKernels().step_lookup_row(in.data(), out.data(), static_cast<int>(in.size()),
                                     steps.data());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], table[in[i]]) << i;
  for (int count = 0; count < 70; ++count) {
    SCOPED_TRACE(count);
    std::fill(out.begin(), out.end(), 0xA5);
    ActiveRowKernels().step_lookup_row(in.data() + 7, out.data(), count, steps.data());
    for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], table[in[7 + i]]) << i;
    EXPECT_EQ(out[count], 0xA5) << "nothing written past the row";
  }
}

TEST_P(PerSampleForms, LargeImagesLookUpTheSameWithOrWithoutAStepForm) {
  // Images large enough for the step form, through tables with one (the tone curve, a random
  // stepped one) and without one (random entries, and a table one entry short of the 16-bit range,
  // which clamps), against a plain loop.
  Curve<uint8_t> tone, random_table, short_table;
  ASSERT_TRUE(BuildToneCurveLut(65535, tone, true).ok());
  random_table.Reset(65536);
  cv::RNG(4).fill(cv::Mat(1, 65536, CV_8UC1, random_table.data()), cv::RNG::UNIFORM, 0, 256);
  short_table.Reset(65535);
  cv::RNG(5).fill(cv::Mat(1, 65535, CV_8UC1, short_table.data()), cv::RNG::UNIFORM, 0, 256);
  Curve<uint8_t> stepped;
  stepped.Reset(65536);
  const std::vector<uint8_t> stepped_entries = SteppedTable(9);
  std::copy_n(stepped_entries.begin(), 65536, stepped.data());
  const cv::Mat image = Samples(613, 577, CV_16UC3, 12);
  for (const Curve<uint8_t>* table : {&tone, &stepped, &random_table, &short_table}) {
    SCOPED_TRACE(table->size());
    cv::Mat ours, reference(image.size(), CV_8UC3);
    ASSERT_TRUE(UseCurve(image, ours, CV_8UC3, *table).ok());
    for (int y = 0; y < image.rows; ++y) {
      for (int i = 0; i < image.cols * 3; ++i) {
        reference.ptr<uint8_t>(y)[i] =
            (*table)[std::min<int>(image.ptr<uint16_t>(y)[i], table->max_index())];
      }
    }
    ExpectSame(ours, reference);
  }
}

// Whether every run of 16 entries never falls and rises by at most one over its length: the rule
// of a step form stated without its words.
bool RunsRiseByAtMostOne(const uint8_t* table) {
  for (int run = 0; run < 65536; run += kStepRun) {
    if (table[run + kStepRun - 1] > table[run] + 1) return false;
    for (int k = run + 1; k < run + kStepRun; ++k) {
      if (table[k] < table[k - 1]) return false;
    }
  }
  return true;
}

// Random tables with a step form and the same with one entry moved a little (at the first or last
// entry, at a run's edges or anywhere), random lengths at and beyond the 16-bit range: the step
// form is found exactly for the tables it can hold, gives their every entry, and an image through
// any of them looks up what the plain table gives, its largest and smallest samples included.
TEST_P(PerSampleForms, StepFormMatchesThePlainTableForTablesThatNearlyQualify) {
  cv::RNG rng(77);
  std::vector<uint16_t> every(65536);
  for (int v = 0; v < 65536; ++v) every[v] = static_cast<uint16_t>(v);
  std::vector<uint16_t> steps(kStepWords);
  std::vector<uint8_t> out(every.size());
  int held = 0, refused = 0;
  for (int trial = 0; trial < 160; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<uint8_t> table = SteppedTable(1000 + trial);
    if (trial % 4 != 0) {
      const int run = rng.uniform(0, kStepWords);
      const int places[] = {0, 65535, run * kStepRun, run * kStepRun + kStepRun - 1,
                            rng.uniform(0, 65536)};
      const int deltas[] = {-2, -1, 1, 2, 255};
      uint8_t& entry = table[places[rng.uniform(0, 5)]];
      entry = static_cast<uint8_t>(entry + deltas[rng.uniform(0, 5)]);
    }
    const bool holds = RunsRiseByAtMostOne(table.data());
    ASSERT_EQ(StepFormOf(table.data(), steps.data()), holds);
    if (!holds) {
      ++refused;
      continue;
    }
    ++held;
    for (int i = 65535; i > 0; --i) std::swap(every[i], every[rng.uniform(0, i + 1)]);
    ActiveRowKernels().step_lookup_row(every.data(), out.data(), 65536, steps.data());
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(out[i], table[every[i]]) << "entry " << every[i];
  }
  EXPECT_GT(held, 40);
  EXPECT_GT(refused, 40);

  cv::Mat image = Samples(611, 579, CV_16UC3, 13);
  image.at<cv::Vec3w>(0, 0) = {0, 65535, 65534};
  image.at<cv::Vec3w>(610, 578) = {65535, 0, 1};
  for (int trial = 0; trial < 12; ++trial) {
    // Tables just short of the range must not be read in the step form, which reads 65536 entries.
    const int lengths[] = {65521, 65535, 65536, 65537, 65552, 70001};
    const int length = lengths[trial % 6];
    SCOPED_TRACE(testing::Message() << "table " << trial << " of " << length << " entries");
    std::vector<uint8_t> entries = SteppedTable(2000 + trial);
    if (trial % 3 == 2) entries[65535] = static_cast<uint8_t>(entries[65520] + 2);
    Curve<uint8_t> table;
    table.Reset(length);
    for (int i = 0; i < length; ++i) table[i] = entries[std::min(i, 65535)];
    cv::Mat ours, reference(image.size(), CV_8UC3);
    ASSERT_TRUE(UseCurve(image, ours, CV_8UC3, table).ok());
    for (int y = 0; y < image.rows; ++y) {
      for (int i = 0; i < image.cols * 3; ++i) {
        reference.ptr<uint8_t>(y)[i] =
            table[std::min<int>(image.ptr<uint16_t>(y)[i], table.max_index())];
      }
    }
    ExpectSame(ours, reference);
  }
}

TEST_P(PerSampleForms, CameraToSrgbRoundsEachProductSumAndCaps) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    const char* kind;
    float matrix[9];
  } cases[] = {
      // Negative and large weights, so that samples saturate at both ends.
      {"colour", {1.6F, -0.4F, -0.2F, -0.3F, 1.5F, -0.2F, -0.1F, -0.5F, 1.6F}},
      // Sums far beyond 32-bit integers, of either sign.
      {"huge", {4e5F, -3e5F, 1, -7e9F, 2, 3e9F, 0.5F, 1e12F, -1e12F}},
      // Infinite and undefined sums: an infinite one saturates, an undefined one is 0.
      {"non-finite", {kInf, 1, 1, -kInf, 1, 1, kNan, 1, 1}},
  };
  // Tails of every length behind the vectors of either width, and rows that are views.
  const cv::Mat wide = Samples(6, 131, CV_16UC3, 2);
  const cv::Mat narrow = Samples(3, 13, CV_16UC3, 3);
  for (const auto& c : cases) {
    for (const cv::Mat& image : {wide, narrow}) {
      for (const int cap : {65535, 50000, 4095}) {
        SCOPED_TRACE(testing::Message() << c.kind << ", " << image.cols << " wide, cap " << cap);
        cv::Mat ours = image.clone(), reference = image.clone();
        ASSERT_TRUE(color::ConvertCameraRGB2SRGB(ours, cap, c.matrix).ok());
        for (int y = 0; y < image.rows; ++y) {
          for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3w in = image.at<cv::Vec3w>(y, x);
            const float c0 = in[0], c1 = in[1], c2 = in[2];
            for (int k = 0; k < 3; ++k) {
              float sum = c.matrix[3 * k] * c0;
              sum += c.matrix[3 * k + 1] * c1;
              sum += c.matrix[3 * k + 2] * c2;
              reference.at<cv::Vec3w>(y, x)[k] =
                  std::min<uint16_t>(RoundedSaturated(sum), static_cast<uint16_t>(cap));
            }
          }
        }
        ExpectSame(ours, reference);
      }
    }
  }
}

TEST_P(PerSampleForms, HalfGreyLooksUpTheTruncatedCellMean) {
  // Odd sizes leave a last row and column out; the long rows are fetched ahead as they go, and a
  // row of 45 cells fills one step of the plain look-ups but not two. Short tables hold fewer
  // entries than one vector lane reads, and a table past 16 bits more than any mean can reach.
  // Samples reach up to twice the table's end, so that every entry is met and means beyond the end
  // as well.
  const struct { int rows, cols; } sizes[] = {{10, 266}, {7, 1101}, {4, 90}, {3, 29}};
  for (const auto& size : sizes) {
    for (const int top : {70000, 65535, 30000, 4, 3, 2}) {
      const cv::Mat raw =
          Samples(size.rows, size.cols, CV_16UC1, size.cols, 0, std::min(2 * top, 65535));
      SCOPED_TRACE(testing::Message() << size.rows << " x " << size.cols << ", table to " << top);
      Curve<uint8_t> table;
      ASSERT_TRUE(BuildToneCurveLut(top, table, true).ok());
      cv::Mat ours, reference(raw.rows / 2, raw.cols / 2, CV_8UC1);
      ASSERT_TRUE(FastHalfGray(raw, ours, top).ok());
      for (int i = 0; i < reference.rows; ++i) {
        for (int j = 0; j < reference.cols; ++j) {
          const int sum = raw.at<uint16_t>(2 * i, 2 * j) + raw.at<uint16_t>(2 * i, 2 * j + 1) +
                          raw.at<uint16_t>(2 * i + 1, 2 * j) +
                          raw.at<uint16_t>(2 * i + 1, 2 * j + 1);
          reference.at<uint8_t>(i, j) = table[sum >> 2];
        }
      }
      ExpectSame(ours, reference);
    }
  }
}

// The map's bilinear gain at a sample's cell, with the weights formed as the pass forms them.
float MapGain(const cv::Mat& planes, int plane_rows, int k, int y, int x, int rows, int cols) {
  const float fy = (static_cast<float>(y) + 0.5F) / static_cast<float>(rows - 1) *
                   static_cast<float>(plane_rows - 1);
  const float fx = (static_cast<float>(x) + 0.5F) / static_cast<float>(cols - 1) *
                   static_cast<float>(planes.cols - 1);
  const int y0 = static_cast<int>(fy), x0 = static_cast<int>(fx);
  const int y1 = std::min(plane_rows - 1, y0 + 1), x1 = std::min(planes.cols - 1, x0 + 1);
  const float u = 1 - (fy - static_cast<float>(y0)), t = 1 - (fx - static_cast<float>(x0));
  const auto at = [&](int row, int column) {
    return planes.at<float>(k * plane_rows + row, column);
  };
  float gain = (u * t) * at(y0, x0);
  gain += (u * (1 - t)) * at(y0, x1);
  gain += ((1 - u) * t) * at(y1, x0);
  gain += ((1 - u) * (1 - t)) * at(y1, x1);
  return gain;
}

TEST_P(PerSampleForms, RawProcessTakesTheSameStepsPerSample) {
  const cv::Mat raw = Samples(12, 134, CV_16UC1, 4);
  constexpr int kPlaneRows = 5;
  cv::Mat map(4 * kPlaneRows, 7, CV_32FC1);
  cv::RNG(5).fill(map, cv::RNG::UNIFORM, 1.0, 1.5);
  const float black[4] = {64, 65, 66, 67};
  const float neutral[3] = {0.6F, 1.1F, 0.8F};
  const struct {
    RawProcessFlags flags;
    bool with_map;
  } cases[] = {
      {{true, true, true}, true},
      {{true, false, true}, true},
      {{true, false, false}, false},
      {{false, true, false}, false},
  };
  for (const int raw_type : {0, 1, 2, 3}) {
    uint32_t filter = 0;
    ASSERT_TRUE(GetFilterFromRawType(raw_type, &filter).ok());
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "raw type " << raw_type << ", white balance " << c.flags.apply_white_balance
                   << ", keep black " << c.flags.keep_black_subtracted << ", map " << c.with_map);
      cv::Mat ours, gain;
      ASSERT_TRUE(RawProcess(raw, ours, raw_type, neutral, black, c.with_map ? map : cv::Mat(),
                             gain, c.flags)
                      .ok());
      // The planes each divided by the smallest of the four at the same place.
      cv::Mat planes = map.clone();
      for (int i = 0; i < kPlaneRows; ++i) {
        for (int j = 0; j < map.cols; ++j) {
          float smallest = 1000;
          for (int p = 0; p < 4; ++p)
            smallest = std::min(smallest, map.at<float>(p * kPlaneRows + i, j));
          for (int p = 0; p < 4; ++p) planes.at<float>(p * kPlaneRows + i, j) /= smallest;
        }
      }
      cv::Mat reference(raw.size(), CV_16UC1);
      for (int y = 0; y < raw.rows; ++y) {
        for (int x = 0; x < raw.cols; ++x) {
          const int k = PositionOf(y, x);
          const float ratio = c.flags.apply_white_balance
                                  ? neutral[ColorOfPosition(filter, k)] / neutral[kColorGreen]
                                  : 1;
          float value = (static_cast<float>(raw.at<uint16_t>(y, x)) - black[k]) / ratio;
          if (c.with_map) {
            value *= MapGain(planes, kPlaneRows, k, y & ~1, x & ~1, raw.rows, raw.cols);
          }
          if (!c.flags.keep_black_subtracted) value += black[k];
          reference.at<uint16_t>(y, x) = RoundedSaturated(value);
        }
      }
      ExpectSame(ours, reference);
    }
  }
}

TEST(PerSample, LinearDemosaicTruncatesTheMeansOfItsNeighbours) {
  // Tiles of the pass are 64 wide: 150 columns leave a partial tile at the right.
  const cv::Mat raw = Samples(70, 150, CV_16UC1, 6);
  constexpr int kBorder = 5;
  for (const int raw_type : {0, 1, 2, 3}) {
    for (const int rgb_order : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "raw type " << raw_type << ", order " << rgb_order);
      uint32_t filter = 0;
      ASSERT_TRUE(GetFilterFromRawType(raw_type, &filter).ok());
      cv::Mat ours;
      ASSERT_TRUE(DemosaicOnce(raw, ours, raw_type, 65535, 4, rgb_order).ok());
      const auto at = [&](int y, int x) { return static_cast<int>(raw.at<uint16_t>(y, x)); };
      cv::Mat reference(raw.size(), CV_16UC3, cv::Scalar::all(0));
      for (int y = kBorder; y < raw.rows - kBorder; ++y) {
        for (int x = kBorder; x < raw.cols - kBorder; ++x) {
          int rgb[3];
          const int colour = ColorAt(filter, y, x);
          const int cross = (at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1)) >> 2;
          const int corners =
              (at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1)) >> 2;
          if (colour == kColorGreen) {
            rgb[kColorGreen] = at(y, x);
            rgb[ColorAt(filter, y, x + 1)] = (at(y, x - 1) + at(y, x + 1)) >> 1;
            rgb[ColorAt(filter, y + 1, x)] = (at(y - 1, x) + at(y + 1, x)) >> 1;
          } else {
            rgb[colour] = at(y, x);
            rgb[kColorGreen] = cross;
            rgb[2 - colour] = corners;
          }
          cv::Vec3w& pixel = reference.at<cv::Vec3w>(y, x);
          for (int c = 0; c < 3; ++c) {
            pixel[rgb_order == 1 ? c : 2 - c] = static_cast<uint16_t>(rgb[c]);
          }
        }
      }
      const cv::Rect inside(kBorder, kBorder, raw.cols - 2 * kBorder, raw.rows - 2 * kBorder);
      ExpectSame(ours(inside), reference(inside));
    }
  }
}

}  // namespace
}  // namespace hqc::isp
