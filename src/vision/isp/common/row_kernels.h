// The row kernels of the per-sample passes. They are compiled for the build's baseline and, on
// x86-64, once more for AVX2; the first call picks the fastest form the processor runs. Every form
// takes the same single-precision steps per sample, so all give the same samples bit for bit.
#pragma once

#include <cstdint>

namespace hqc::isp {

// One row of samples, the two positions of a cell interleaved: (s − black) / ratio × gain + add
// per sample, in that order, rounded. `gains` holds one gain per cell for each position, or is
// null for no gain.
struct RowSteps {
  float black[2], ratio[2], add[2];
  const float* gains[2];
};

// The two map rows about a row pair, each per position as its taps at the cells: the left ones for
// every cell, then the right ones; the weight of the left tap per cell, and where the pair lies
// between the rows (the weight of the upper one).
struct MapRows {
  const float* top[4];
  const float* bottom[4];
  const float* left_weights;
  float u;
};

// One row of a Bayer mosaic with the rows above and below it, for bilinear demosaicing. Every
// pixel gets three values, whichever its own colour: the row's other colour (its own sample at a
// colour pixel, the mean of its left and right at a green one), green (its own sample, or the mean
// of its four edge neighbours) and the column's colour (the mean of the four corners, or of the
// samples above and below). Means are truncated.
struct BayerRow {
  const uint16_t* up;
  const uint16_t* row;
  const uint16_t* down;
  uint16_t* out;       // Three samples per pixel.
  int row_channel;     // Where the row's colour goes in an output pixel.
  int column_channel;  // Where the column's colour goes.
  int green_parity;    // The parity of the green columns.
};

// How many entries after the last one the padded look-ups (the half-size grey's and the tone
// table's) may read: their vector forms read four bytes at each index.
constexpr int kLookUpSlack = 3;

// A byte table of every 16-bit value in its step form, which a table has when each run of
// `kStepRun` entries holds one value, or one value and then that value plus one, as a tone curve
// that never falls and rises slowly does: one 16-bit word per run, the run's first entry in the low
// byte and the place in the run where the entries rise by one in the high byte (`kStepRun` where
// they do not). Entry v is the low byte of word v / kStepRun, plus one where v % kStepRun reaches
// the high byte. The 8 KB of words stay in a first-level cache, where the 64 KB table does not.
constexpr int kStepRun = 16;
constexpr int kStepWords = 65536 / kStepRun;

// Fills `steps` with the step form of the first 65536 entries of `table`; false if they have none.
bool StepFormOf(const uint8_t* table, uint16_t steps[kStepWords]);

struct RowKernels {
  // Each of `count` RGB pixels in place: sample k becomes m[3k] c0 + m[3k + 1] c1 + m[3k + 2] c2,
  // summed left to right, rounded and capped.
  void (*transform_row)(uint16_t* pixels, int count, const float m[9], uint16_t cap);
  // `target` may be `source`: each sample is read before it is written.
  void (*process_row)(const uint16_t* source, uint16_t* target, int cells, const RowSteps& steps);
  // gains[k * cells + i]: the map's bilinear gain for position k at cell i of a row pair, the four
  // weighted terms summed left to right.
  void (*row_pair_gains)(const MapRows& rows, int cells, float* gains);
  // means[j] = the truncated mean of cell j of a row pair, for j in [0, cells).
  void (*cell_mean_row)(const uint16_t* top, const uint16_t* bottom, uint16_t* means, int cells);
  // out[j] = table[min(mean of cell j, last)], the mean as `cell_mean_row` takes it; `last` is the
  // table's last index, and `kLookUpSlack` entries after it must be there to be read.
  void (*cell_mean_lookup_row)(const uint16_t* top, const uint16_t* bottom, uint8_t* out, int cells,
                               const uint8_t* table, int last);
  // The pixels [begin, end) of a row; reads one column beyond either end.
  void (*bilinear_span)(const BayerRow& row, int begin, int end);
  // out[i] = table[min(in[i], last)] for i in [0, count), `last` the table's last index; reads
  // nothing after it. The three arrays must not overlap.
  void (*lookup_row)(const uint16_t* in, uint8_t* out, int count, const uint8_t* table, int last);
  // The same values from a table that has `kLookUpSlack` readable entries after its last one, as
  // every non-empty `Curve` holds, and which it may read; `last` is at least 0.
  void (*padded_lookup_row)(const uint16_t* in, uint8_t* out, int count, const uint8_t* table,
                            int last);
  // out[i] = the entry at in[i] of the table whose step form `steps` holds (see StepFormOf).
  void (*step_lookup_row)(const uint16_t* in, uint8_t* out, int count, const uint16_t* steps);
};

// `kAvx2PlainLookUps` is the AVX2 form with the look-ups of the tone table and of the half-size
// grey taken one sample at a time, in place of eight at a time by gathers: the faster where
// gathers are slow, as on AMD's Zen 3.
enum class RowKernelForm { kBaseline, kAvx2, kAvx2PlainLookUps };

// The form in use.
const RowKernels& ActiveRowKernels();

// Whether this build holds the form and this processor runs it.
bool RowKernelFormRuns(RowKernelForm form);

// The form that the first call picks: the fastest that this processor runs. Where it runs AVX2, the
// two AVX2 forms are timed on a small working set of look-ups, once per process, on the thread
// that first asks; the others wait for the answer.
RowKernelForm FastestRowKernelForm();

// Makes `form` the one in use, for comparing the forms; false, and nothing changed, if it does
// not run here. Not for use while a pass runs.
bool UseRowKernelForm(RowKernelForm form);

}  // namespace hqc::isp
