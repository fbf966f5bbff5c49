#include "vision/flow/fds/temporal_median_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <sstream>

#include "support/process.h"

namespace hqc::flow {
namespace {

// Ten bins per unit over [-8, 8): origin 8 and a downward scale, as the FDS flow builds it.
constexpr float kOrigin = 8.0f;
constexpr float kScale = -10.0f;
constexpr int kBins = 160;

TEST(TemporalMedianFilter, GivesTheLowerMedianOfTheWindow) {
  constexpr int kCells = 6;
  constexpr int kFrames = 40;
  constexpr int kWindow = 10;
  TemporalMedianFilter filter(kCells, 1, kOrigin, kScale, kBins, kWindow);
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> value(-7.5f, 7.5f);
  std::ostringstream input;
  std::vector<float> outputs;
  const std::vector<bool> flagged{true};
  for (int f = 0; f < kFrames; ++f) {
    std::vector<float> row(kCells);
    for (float& v : row) {
      v = value(rng);
      input << v << ' ';
    }
    filter.Update(row.data(), kCells, 1, kCells, flagged);
    outputs.insert(outputs.end(), row.begin(), row.end());
  }
  // numpy: the lower median, in bin order, of the last values' bins, at its bin's start. The
  // bins run downward, so this is the upper median of the values.
  const std::string script = R"(
import sys, numpy as np
v = np.array(sys.stdin.read().split(), dtype=np.float32).reshape(-1, 6)
b = np.trunc((v - np.float32(8)) * np.float32(-10))
out = []
for f in range(v.shape[0]):
    h = np.sort(b[max(0, f - 9):f + 1], axis=0)
    out.extend(h[(h.shape[0] + 1) // 2 - 1] / np.float32(-10) + np.float32(8))
print(' '.join(repr(float(x)) for x in out))
)";
  const std::vector<double> expected =
      support::ParseNumbers(support::RunPython(script, {}, input.str()));
  ASSERT_EQ(expected.size(), outputs.size());
  for (size_t k = 0; k < outputs.size(); ++k) {
    EXPECT_NEAR(outputs[k], expected[k], 1e-5) << k;
  }
}

TEST(TemporalMedianFilter, UnflaggedRowsFadeOutAndThenClear) {
  TemporalMedianFilter filter(1, 1, kOrigin, kScale, kBins, 10);
  for (int f = 0; f < 10; ++f) {
    float v = static_cast<float>(f) * 0.3f;
    filter.Update(&v, 1, 1, 1, {true});
  }
  ASSERT_EQ(filter.HistoryLength(0), 10u);
  for (size_t expected : {9u, 8u, 7u, 6u, 5u, 4u, 0u}) {
    float v = 1.0f;
    filter.Update(&v, 1, 1, 1, {false});
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(filter.HistoryLength(0), expected);
  }
}

TEST(TemporalMedianFilter, LeavesValuesOutsideTheBinsAlone) {
  TemporalMedianFilter none(2, 1, 1e10f, 10.0f, 0, 10);
  float values[] = {1.5f, -3.0f};
  none.Update(values, 2, 1, 2, {true});
  EXPECT_EQ(values[0], 1.5f);
  EXPECT_EQ(values[1], -3.0f);
  EXPECT_EQ(none.HistoryLength(0), 0u);

  // A scale of 0 would put every value into bin 0, whose start is 0 / 0 away from the origin.
  using Form = bool (TemporalMedianFilter::*)(float*, int, int, int, const std::vector<bool>&);
  for (const Form form : {&TemporalMedianFilter::Update, &TemporalMedianFilter::UpdatePlain,
                          &TemporalMedianFilter::UpdateStabilized}) {
    TemporalMedianFilter flat(2, 1, 0.0f, 0.0f, 20, 10);
    for (int frame = 0; frame < 3; ++frame) {
      float row[] = {1.5f, -3.0f};
      EXPECT_TRUE((flat.*form)(row, 2, 1, 2, {true}));
      EXPECT_EQ(row[0], 1.5f);
      EXPECT_EQ(row[1], -3.0f);
    }
    EXPECT_EQ(flat.binCount(), 0);
  }

  TemporalMedianFilter upward(1, 1, 0.0f, 10.0f, 20, 10);
  float below = -0.15f;
  upward.Update(&below, 1, 1, 1, {true});
  EXPECT_EQ(below, -0.15f);
  EXPECT_EQ(upward.HistoryLength(0), 0u);
}

TEST(TemporalMedianFilter, KeepsTheWindowWithinWhatItsCountsHold) {
  for (const int window : {0, 1, 300}) {
    SCOPED_TRACE(window);
    TemporalMedianFilter filter(1, 1, kOrigin, kScale, kBins, window);
    EXPECT_GE(filter.windowLength(), 2);
    EXPECT_LE(filter.windowLength(), 255);
    for (int f = 0; f < 400; ++f) {
      float v = (f % 7) * 0.5f;
      filter.Update(&v, 1, 1, 1, {f % 50 < 45});
      EXPECT_LE(filter.HistoryLength(0), static_cast<size_t>(filter.windowLength()));
    }
  }
}

TEST(TemporalMedianFilter, SortedFormGivesTheUpperMedian) {
  TemporalMedianFilter filter(1, 1, kOrigin, kScale, kBins, 10);
  float v = 0;
  for (int f = 0; f < 10; ++f) {
    v = static_cast<float>(f);
    filter.UpdateSorted(&v, 1, 1, 1, {true});
  }
  EXPECT_EQ(v, 5.0f);
}

TEST(TemporalMedianFilter, EveryFormRefusesRowsOffItsGrid) {
  using Form = bool (TemporalMedianFilter::*)(float*, int, int, int, const std::vector<bool>&);
  const Form forms[] = {&TemporalMedianFilter::Update, &TemporalMedianFilter::UpdatePlain,
                        &TemporalMedianFilter::UpdateStabilized,
                        &TemporalMedianFilter::UpdateSorted};
  const struct {
    const char* what;
    int columns, rows, stride;
    bool fits;
  } cases[] = {
      {"the grid", 7, 5, 7, true},        {"fewer rows and columns", 3, 2, 7, true},
      {"a wider stride", 7, 5, 9, false}, {"a narrower stride", 5, 5, 5, false},
      {"more rows", 7, 6, 7, false},      {"more columns", 8, 5, 7, false},
      {"negative rows", 7, -1, 7, false}, {"negative columns", -1, 5, 7, false},
  };
  for (const Form form : forms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      TemporalMedianFilter filter(7, 5, kOrigin, kScale, kBins, 3);
      // Room for the largest case, so that a refusal is seen as values left alone.
      std::vector<float> values(9 * 6, 0.5f);
      EXPECT_EQ(
          (filter.*form)(values.data(), c.columns, c.rows, c.stride, std::vector<bool>(6, true)),
          c.fits);
      if (!c.fits) {
        EXPECT_EQ(values, std::vector<float>(9 * 6, 0.5f));
        for (int cell = 0; cell < 7 * 5; ++cell) ASSERT_EQ(filter.HistoryLength(cell), 0u);
      }
    }
    TemporalMedianFilter filter(7, 5, kOrigin, kScale, kBins, 3);
    EXPECT_FALSE((filter.*form)(nullptr, 7, 5, 7, std::vector<bool>(5, true)));
  }
}

// Every form over frames of seeded values, some out of the bins, on rows whose flags change from
// frame to frame: fingerprints of all outputs show a change of any single value.
TEST(TemporalMedianFilter, EveryFormKeepsItsOutputsOverFrames) {
  using Form = bool (TemporalMedianFilter::*)(float*, int, int, int, const std::vector<bool>&);
  const struct {
    const char* what;
    Form form;
    uint64_t fingerprint;
  } cases[] = {
      {"update", &TemporalMedianFilter::Update, 4046691591585201806ull},
      {"plain", &TemporalMedianFilter::UpdatePlain, 7946328611357610278ull},
      {"stabilized", &TemporalMedianFilter::UpdateStabilized, 17560532035687193581ull},
      {"sorted", &TemporalMedianFilter::UpdateSorted, 15321188768552886467ull},
  };
  constexpr int kColumns = 5;
  constexpr int kRows = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporalMedianFilter filter(kColumns, kRows, kOrigin, kScale, kBins, 6);
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> value(-9.0f, 9.0f);
    uint64_t hash = 14695981039346656037ull;
    for (int frame = 0; frame < 60; ++frame) {
      std::vector<float> grid(kColumns * kRows);
      for (float& v : grid) v = value(rng);
      std::vector<bool> flags(kRows);
      for (int row = 0; row < kRows; ++row) flags[row] = (frame / (row + 2)) % 3 != 1;
      (filter.*c.form)(grid.data(), kColumns, kRows, kColumns, flags);
      for (const float v : grid) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
      }
    }
    EXPECT_EQ(hash, c.fingerprint);
  }
}

// The forms share one history per cell, whichever of them fed it. Frame after frame a seeded
// choice of form runs over rows whose flags change, with values out of the bins among them (the
// sorted form keeps those), and every output is held to a temporal median kept here: the plain
// history and the rules of each form, with no bins but the one formula.
TEST(TemporalMedianFilter, FormsMixedOnOneFilterFollowTheSharedHistory) {
  using Form = bool (TemporalMedianFilter::*)(float*, int, int, int, const std::vector<bool>&);
  enum Kind { kUpdate, kPlain, kSorted };
  const Form forms[] = {&TemporalMedianFilter::Update, &TemporalMedianFilter::UpdatePlain,
                        &TemporalMedianFilter::UpdateSorted};
  constexpr int kColumns = 6, kRows = 3, kWindow = 7, kFrames = 400;
  const auto bin = [](float v) -> int {
    const float scaled = (v - kOrigin) * kScale;
    return scaled > -1 && scaled < kBins ? static_cast<int>(scaled) : -1;
  };
  TemporalMedianFilter filter(kColumns, kRows, kOrigin, kScale, kBins, kWindow);
  std::vector<std::deque<float>> model(kColumns * kRows);
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> value(-7.9f, 7.9f);
  std::uniform_int_distribution<int> pick(0, 2), chance(0, 19);
  int mixed_frames = 0, sorted_outside = 0;
  Kind previous = kUpdate;
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto kind = static_cast<Kind>(pick(rng));
    mixed_frames += kind != previous;
    previous = kind;
    std::vector<float> grid(kColumns * kRows);
    for (float& v : grid) {
      const int roll = chance(rng);
      v = roll == 0 ? 1e6f : roll == 1 ? -50.0f : value(rng);
    }
    std::vector<bool> flags(kRows);
    for (int row = 0; row < kRows; ++row) flags[row] = chance(rng) >= 2 + 4 * row;
    std::vector<float> expected = grid;
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < kColumns; ++c) {
        const int cell = c + row * kColumns;
        auto& history = model[cell];
        const float v = grid[cell];
        if (!flags[row]) {
          if (history.size() < kWindow / 2) {
            history.clear();
          } else {
            history.pop_front();
          }
          continue;
        }
        const bool inside = bin(v) >= 0;
        if (kind == kUpdate && !inside) continue;
        if (history.size() == kWindow) history.pop_front();
        if (kind == kSorted || inside) history.push_back(v);
        if (kind == kSorted) {
          std::vector<float> sorted(history.begin(), history.end());
          std::sort(sorted.begin(), sorted.end());
          expected[cell] = sorted[sorted.size() / 2];
          sorted_outside += !inside;
          continue;
        }
        if (!inside) continue;
        // The first bin whose running count reaches half the history, values outside the bins
        // counting in the history but in no bin.
        std::vector<int> bins;
        for (const float h : history) {
          if (bin(h) >= 0) bins.push_back(bin(h));
        }
        std::sort(bins.begin(), bins.end());
        const size_t half = (history.size() + 1) / 2;
        if (bins.size() >= half) expected[cell] = bins[half - 1] / kScale + kOrigin;
      }
    }
    ASSERT_TRUE((filter.*forms[kind])(grid.data(), kColumns, kRows, kColumns, flags));
    for (int cell = 0; cell < kColumns * kRows; ++cell) {
      ASSERT_EQ(grid[cell], expected[cell])
          << "frame " << frame << ", form " << kind << ", cell " << cell;
      ASSERT_EQ(filter.HistoryLength(cell), model[cell].size()) << "frame " << frame;
    }
  }
  EXPECT_GT(mixed_frames, kFrames / 2);
  EXPECT_GT(sorted_outside, 20) << "values outside the bins taken into the history";
}

}  // namespace
}  // namespace hqc::flow
