// The normalised correlation coefficients of a single-channel result row four positions at a time
// in AVX2, built with AVX2 enabled in a file of its own and run only on processors that have it. It
// takes the double steps of the two-position form in the same order, so both give the same scores.
#pragma once

#include <cstdint>

namespace tvq::internal {

// One row of a TM_CCOEFF_NORMED result: `out` holds the correlations and receives the scores; the
// four rows are those of the 32-bit sum and squared-sum tables at the window's top and bottom.
struct CcoeffNormedRow {
  float* out;
  const uint32_t* sum_top;
  const uint32_t* sum_bottom;
  const uint32_t* sq_top;
  const uint32_t* sq_bottom;
  int templ_width;
  int cols;
  double mean;
  double inv_area;
  double norm;
};

// Whether this processor runs ScoreCcoeffNormedRowWide.
bool HasWideScores();

// Whether the matcher uses the wide form: where the processor has it, unless a test turned it off
// to reach the two-position form.
bool WideScoresEnabled();
void EnableWideScores(bool enabled);

// Scores the positions [0, n) of the row, n the largest multiple of four up to its length, and
// returns n.
int ScoreCcoeffNormedRowWide(const CcoeffNormedRow& row);

}  // namespace tvq::internal
