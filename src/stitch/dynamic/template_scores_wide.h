// The normalised correlation coefficients of a single-channel result row four positions at a time,
// and the products of spectra four complex numbers at a time, in AVX2, built with AVX2 enabled in a
// file of its own and run only on processors that have it. Both take the double steps of the
// baseline forms in the same order, so both give the same values; the scores run the template that
// the two-position form runs.
#pragma once

#include <cstdint>

// Declared, not included: this header is part of the file built for AVX2, which must compile no
// inline code of OpenCV's matrices.
namespace cv {
class Mat;
}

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

// Whether the matcher uses the wide forms, of its scores and of its spectrum products: where the
// processor has them, unless a test turned them off to reach the baseline forms.
bool WideScoresEnabled();
void EnableWideScores(bool enabled);

// The products a times the conjugate of b of the first 4k of `pairs` interleaved complex numbers,
// each part of each product in double and rounded to float, as the baseline form takes them;
// returns 4k.
int MulConjPairsWide(const float* a, const float* b, float* c, int pairs);

// cv::mulSpectrums(a, b, c, 0, true), a times the conjugate of b, for single-channel float spectra
// of two dimensions in their packed form, with the same double products and sums and without its
// dispatch, which costs as much as the products at the block search's sizes; the four-number form
// where the wide form is enabled. Other spectra go to cv::mulSpectrums. `c` is allocated.
void MulConjSpectra(const cv::Mat& a, const cv::Mat& b, cv::Mat& c);

// Scores the positions [0, n) of the row, n the largest multiple of four up to its length, and
// returns n.
int ScoreCcoeffNormedRowWide(const CcoeffNormedRow& row);

}  // namespace tvq::internal
