// How the dynamic stitcher picks one match per row: row means, segments of similar offsets,
// chains grown from seed rows, and the resolution of chains that disagree.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "stitch/dynamic/dynamic_stitcher.h"

namespace tvq {
namespace {

// Cosine taken for offsets too short to have a direction.
constexpr float kShortCosine = 0.87f;
// Rank of a choice carried over from a tracked result.
constexpr float kTrackedRank = 2.0f;

float Length(cv::Point2f v) { return std::sqrt(v.x * v.x + v.y * v.y); }
cv::Point2f Offset(const BlockMatch& m) { return {m.dx, m.dy}; }

// The first of the largest ranks.
const BlockMatch* Best(const std::vector<BlockMatch>& list) {
  // Stays null for an empty list, which callers use as their test for "no match". Otherwise it
  // points into `list`, so the match has to be copied before that list changes. The strict
  // comparison below keeps the earlier match on a tie.
  const BlockMatch* best = nullptr;
  for (const BlockMatch& m : list) {
    if (!best || m.rank > best->rank) best = &m;
  }
  return best;
}

}  // namespace

// Averages the tracked matches of a row when `source` is 0 and its choices otherwise. A row with
// nothing to average keeps (0, 0), which looks like a real zero offset, so users of `rowMeans`
// must test for emptiness themselves. The segment functions read these means and not the matches,
// so this has to run again after choices or tracked results change.
void DynamicSticher::computeRowMeans(int source) {
  rowMeans.assign(blockRows, {0, 0});
  for (int r = 0; r < blockRows; ++r) {
    cv::Point2f sum(0, 0);
    int count = 0;
    if (source == 0) {
      for (const TrackedMatch& t : trackedResults[r]) {
        sum += cv::Point2f(t.dx, t.dy);
        ++count;
      }
    } else {
      for (const BlockMatch& c : choices[r]) {
        sum += Offset(c);
        ++count;
      }
    }
    if (count > 0) rowMeans[r] = sum / static_cast<float>(count);
  }
}

// Groups neighbouring qualifying rows into segments in one pass, and a row that does not qualify
// closes the open segment. A row is compared with the running mean of the segment, not with the
// row before it. With dx of 10, 12, 14 and a threshold of 3, 12 joins and the mean becomes 11; 14
// is then 3 away, fails the strict test and starts a new segment.
template <typename Qualifies, typename Joins>
void DynamicSticher::segmentRows(Qualifies qualifies, Joins joins) {
  segments.clear();
  bool open = false;
  RowSegment current;
  cv::Point2f mean;
  for (int r = 0; r < blockRows; ++r) {
    const cv::Point2f value = rowMeans[r];
    if (!qualifies(r)) {
      if (open) segments.push_back(current);
      open = false;
      continue;
    }
    if (open && joins(mean, r)) {
      // A segment has no gaps, so this is the number of rows already averaged. With the first row
      // at 4 and r at 6, two rows are in the mean and the new one weighs a third.
      const float count = static_cast<float>(r - current.first);
      mean.x = static_cast<float>((mean.x * count + value.x) * (1.0 / (count + 1)));
      mean.y = static_cast<float>((mean.y * count + value.y) * (1.0 / (count + 1)));
      current.last = r;
      current.dx = mean.x;
      current.dy = mean.y;
      continue;
    }
    if (open) segments.push_back(current);
    open = true;
    mean = value;
    current = {r, r, value.x, value.y};
  }
  // A segment that reaches the last row has no later row to close it.
  if (open) segments.push_back(current);
}

// Expects `computeRowMeans(0)` to have run. Only dx decides whether a row joins; dy is averaged
// into the segment but never compared.
void DynamicSticher::segmentTracked(float threshold) {
  segmentRows(
      [&](int r) { return !trackedResults[r].empty() && !invalidRows[r]; },
      [&](cv::Point2f mean, int r) { return std::fabs(mean.x - rowMeans[r].x) < threshold; });
}

void DynamicSticher::segmentChoicesByDx(float threshold) {
  segmentRows(
      [&](int r) { return !choices[r].empty(); },
      [&](cv::Point2f mean, int r) { return std::fabs(mean.x - rowMeans[r].x) < threshold; });
}

// Expects `computeRowMeans(1)` to have run. The distance test uses the mean of the segment, while
// the direction test compares a row with its direct neighbour, so the direction may turn slowly
// along a segment.
void DynamicSticher::segmentChoicesByDirection(float threshold, float cosThreshold) {
  segmentRows([&](int r) { return !choices[r].empty(); },
              [&](cv::Point2f mean, int r) {
                if (!(std::fabs(mean.x - rowMeans[r].x) <= threshold)) return false;
                // Row r - 1 exists and has a mean, because this test is reached only while a
                // segment is open and an open segment ends at the previous row.
                const cv::Point2f p = rowMeans[r - 1];
                const cv::Point2f v = rowMeans[r];
                const float lp = Length(p);
                const float lv = Length(v);
                // Direction counts only when both offsets are longer than `minMotion`; a shorter
                // one has no reliable direction, and the dx test alone then decides.
                if (lp > minMotion && lv > minMotion) return p.dot(v) / (lp * lv) >= cosThreshold;
                return true;
              });
}

// Clears the choices but leaves `segments` and `rowMeans` as they were, so callers recompute both
// before using them again.
void DynamicSticher::dropShortChoiceSegments(int minRows) {
  for (const RowSegment& s : segments) {
    if (s.last - s.first + 1 >= minRows) continue;
    for (int r = s.first; r <= s.last; ++r) choices[r].clear();
  }
}

void DynamicSticher::rejectShortSegmentRows(std::vector<int>& states) {
  for (const RowSegment& s : segments) {
    if (s.last - s.first + 1 >= minSegmentRows) continue;
    for (int r = s.first; r <= s.last; ++r) {
      // Rows without a state were not searched in this pass, and their choices come from tracking.
      // They still count towards the length of a segment but keep their choice when it is short.
      if (states[r] == kNoResult) continue;
      choices[r].clear();
      states[r] = kRejected;
    }
  }
}

// Filters twice, first by dx and then by direction as well, and drops runs of fewer than three
// rows after each pass. The means are recomputed in between because cleared rows must split the
// segments. The last two calls leave `segments` matching the surviving choices, which
// `buildChains` relies on.
void DynamicSticher::segmentChoices() {
  const float x = segmentThreshold >= 0 ? segmentThreshold : pixels(2.963f);
  computeRowMeans(1);
  segmentChoicesByDx(x);
  dropShortChoiceSegments(3);
  computeRowMeans(1);
  segmentChoicesByDirection(x, directionThreshold);
  dropShortChoiceSegments(3);
  for (int r = 0; r < blockRows; ++r) {
    // The flag is only ever set here, so a row that was invalid before stays so. `commitChoices`
    // skips flagged rows.
    if (choices[r].empty()) invalidRows[r] = 1;
  }
  computeRowMeans(1);
  segmentChoicesByDx(x);
}

// Starts from the best candidate of each row. `buildChains` takes its seeds from the segments of
// the first `segmentChoices` call and then replaces the choices, so they have to be segmented and
// filtered a second time.
void DynamicSticher::selectFirstFrame() {
  choices.assign(blockRows, {});
  for (int r = 0; r < blockRows; ++r) {
    if (const BlockMatch* best = Best(candidates[r])) choices[r] = {*best};
  }
  segmentChoices();
  buildChains();
  segmentChoices();
  if (checkLargeOffsetsFlag && largeOffsetLimit > 0) checkLargeOffsets();
}

// Ranks the candidates of a row by 0.3 times their agreement with the reference plus 0.7 times
// their own rank. For a reference of at least `minMotion`, a candidate with the same offset and a
// rank of 0.6 gets 0.3 + 0.42 = 0.72. When it returns false, `out` has not been written.
bool DynamicSticher::bestByReference(int row, cv::Point2f reference, BlockMatch& out) const {
  const float c = Length(reference);
  const float w_len = c < minMotion ? 1.0f : 0.5f;
  const float w_dir = c < minMotion ? 0.0f : 0.5f;
  const float scale = pixels(5.926f);
  // About 0.85, which allows a length difference of up to 15% of `scale`.
  const float min_similarity = 1 - 0.8889f / 5.926f;
  bool found = false;
  for (const BlockMatch& p : candidates[row]) {
    const float g = Length(Offset(p));
    const float cosine = c > 1e-8f && g > 1e-8f ? Offset(p).dot(reference) / (c * g) : kShortCosine;
    const float similarity = 1 - std::fabs(c - g) / scale;
    // A reference too short for a direction admits only candidates of nearly its own length. A
    // longer one admits them all, and a poor fit merely lowers the rank.
    if (!(c >= minMotion || similarity >= min_similarity)) continue;
    BlockMatch kept = p;
    kept.rank = 0.3f * (similarity * w_len + cosine * w_dir) + 0.7f * p.rank;
    if (!found || kept.rank > out.rank) out = kept;
    found = true;
  }
  return found;
}

// Adds row `to` by matching its candidates against the chain's offset at `from`, which must
// already be set. If no candidate fits, the chain is left untouched and `set[to]` stays 0, which
// is how `growChain` learns that growth has ended.
void DynamicSticher::extendChain(int from, int to, WorkingChain& chain) const {
  const cv::Point2f reference = Offset(chain.perRow[from]);
  const float e = Length(reference);
  const float d = pixels(5.926f);
  // Since w is 1 - distance / d, these two limits stand for distances of `pixels(2.963)` and
  // `pixels(1.185)` between the offsets.
  const float w_min = 1 - pixels(2.963f) / d;
  const float w_high = 1 - pixels(1.185f) / d;
  const float short_length = pixels(0.926f);
  bool short_flag = false;
  bool found = false;
  BlockMatch best;
  for (const BlockMatch& p : candidates[to]) {
    const float g = Length(Offset(p));
    float cosine;
    // Once the reference or any candidate was too short to have a direction, later candidates
    // get no direction credit.
    if (short_flag) {
      cosine = 0;
    } else if (e < short_length || g < short_length) {
      short_flag = true;
      cosine = kShortCosine;
    } else {
      cosine = e <= 1e-8f || g <= 1e-8f ? kShortCosine : Offset(p).dot(reference) / (e * g);
    }
    const float w = 1 - Length(Offset(p) - reference) / d;
    // Normally the direction must agree and the wider distance limit applies. Once an offset was
    // too short the direction is not tested, and the tighter limit takes its place.
    const bool kept =
        (cosine >= directionThreshold || short_flag) && w >= w_min && (w >= w_high || !short_flag);
    if (!kept) continue;
    BlockMatch scored = p;
    scored.rank = 0.3f * (0.5f * w + 0.5f * cosine) + 0.7f * p.rank;
    if (!found || scored.rank > best.rank) best = scored;
    found = true;
  }
  if (!found) return;
  // `perRow`, `set`, `entries` and the bounds describe the same rows and must change together.
  // `entries` is in the order of growth, not of rows.
  chain.perRow[to] = best;
  chain.set[to] = 1;
  chain.entries.push_back({to, best});
  chain.first = std::min(chain.first, to);
  chain.last = std::max(chain.last, to);
}

// The chain begins with one entry, so `rerankChain` never divides by zero on a chain made here.
DynamicSticher::WorkingChain DynamicSticher::seedChain(int row, const BlockMatch& match) const {
  WorkingChain chain;
  chain.perRow.assign(blockRows, {});
  chain.set.assign(blockRows, 0);
  chain.perRow[row] = match;
  chain.set[row] = 1;
  chain.entries.push_back({row, match});
  chain.first = chain.last = row;
  return chain;
}

// Grows to higher rows first and then from the seed to lower ones, with both limits inclusive.
// Each new row is matched against its neighbour in the chain, so the offset may drift gradually
// along it. The first row that cannot be added ends that direction, which keeps the chain free of
// gaps.
void DynamicSticher::growChain(WorkingChain& chain, int seed, int low, int high) const {
  for (int k = seed + 1; k <= high; ++k) {
    if (!chain.set[k - 1] || candidates[k].empty()) break;
    extendChain(k - 1, k, chain);
  }
  for (int k = seed - 1; k >= low; --k) {
    if (!chain.set[k + 1] || candidates[k].empty()) break;
    extendChain(k + 1, k, chain);
  }
}

// Gives every entry the same rank, half from the share of the belt's rows covered and half from
// the mean rank. A chain over 20 of 40 rows with a mean of 0.6 gets 0.25 + 0.3 = 0.55. Run it once
// per chain, because a second run would average the new rank in again.
void DynamicSticher::rerankChain(WorkingChain& chain) const {
  const auto n = static_cast<float>(chain.entries.size());
  float sum = 0;
  for (const ChainEntry& e : chain.entries) sum += e.match.rank;
  const float rank = 0.5f * n / static_cast<float>(blockRows) + 0.5f * (sum / n);
  for (ChainEntry& e : chain.entries) {
    e.match.rank = rank;
    chain.perRow[e.row].rank = rank;
  }
}

void DynamicSticher::buildChains() {
  std::vector<int> seeds;
  std::vector<std::vector<int>> by_segment(segments.size());
  for (size_t s = 0; s < segments.size(); ++s) {
    const RowSegment& seg = segments[s];
    // Longer segments are seeded at every other row to save work: rows 5 to 15 make 11 rows and
    // give the six seeds 5, 7, 9, 11, 13 and 15.
    const int step = seg.last - seg.first + 1 > 10 ? 2 : 1;
    for (int row = seg.first; row <= seg.last; row += step) {
      if (choices[row].empty()) continue;
      by_segment[s].push_back(static_cast<int>(seeds.size()));
      seeds.push_back(row);
    }
  }
  // Each chain grows from its seed alone, over choices and candidates that stay as they are.
  std::vector<WorkingChain> chains(seeds.size());
  tbb::parallel_for(size_t{0}, seeds.size(), [&](size_t c) {
    chains[c] = seedChain(seeds[c], choices[seeds[c]][0]);
    // Growth is not held to the segment of the seed, so chains of different segments may cover the
    // same rows.
    growChain(chains[c], seeds[c], 0, blockRows - 1);
  });

  std::vector<std::vector<BlockMatch>> collected(blockRows);
  std::vector<int> chosen(segments.size(), -1);
  for (size_t s = 0; s < segments.size(); ++s) {
    if (by_segment[s].empty()) continue;
    const RowSegment& seg = segments[s];
    int pick = -1;
    for (const int c : by_segment[s]) {
      const WorkingChain& chain = chains[c];
      // Only a chain that spans the whole segment can stand for it. The longest of them wins, and
      // on a tie the one with the earliest seed.
      if (chain.first > seg.first || chain.last < seg.last) continue;
      if (pick < 0 || chain.entries.size() > chains[pick].entries.size()) pick = c;
    }
    if (pick >= 0) {
      rerankChain(chains[pick]);
      chosen[s] = pick;
    } else {
      // No chain covers the segment: the best of all its chains, row by row, stand in for one.
      std::vector<std::vector<BlockMatch>> per_row(blockRows);
      for (const int c : by_segment[s]) {
        rerankChain(chains[c]);
        for (const ChainEntry& e : chains[c].entries) per_row[e.row].push_back(e.match);
      }
      WorkingChain merged;
      merged.perRow.assign(blockRows, {});
      merged.set.assign(blockRows, 0);
      // Starting bounds beyond both ends let the min and max below settle on the first and last
      // rows found.
      merged.first = blockRows;
      merged.last = -1;
      for (int r = 0; r < blockRows; ++r) {
        const BlockMatch* best = Best(per_row[r]);
        if (!best) continue;
        merged.perRow[r] = *best;
        merged.set[r] = 1;
        merged.entries.push_back({r, *best});
        merged.first = std::min(merged.first, r);
        merged.last = std::max(merged.last, r);
      }
      pick = by_segment[s][0];
      // The merged chain takes the slot of the segment's first chain, so `chosen` can go on
      // holding plain indices. This is possible because the entries of that chain were copied to
      // `per_row` beforehand.
      chains[pick] = std::move(merged);
      chosen[s] = pick;
    }
    for (const ChainEntry& e : chains[pick].entries) collected[e.row].push_back(e.match);
  }

  // The choices are rebuilt from the picked chains alone, so a row that none of them reached loses
  // the choice it had.
  choices.assign(blockRows, {});
  for (int r = 0; r < blockRows; ++r) {
    if (const BlockMatch* best = Best(collected[r])) choices[r] = {*best};
  }
  resolveOverlaps(chains, chosen);
}

// Compares the picked chains pair by pair over the rows they share. Where their dx disagree over
// at least three rows, the chain with the better width and correlation there overrides the choice
// made by rank.
void DynamicSticher::resolveOverlaps(const std::vector<WorkingChain>& chains,
                                     const std::vector<int>& chosen) {
  const float conflict = pixels(1.4815f);
  std::vector<std::vector<BlockMatch>> lists(blockRows);
  for (size_t h = 0; h < chosen.size(); ++h) {
    if (chosen[h] < 0 || chains[chosen[h]].entries.empty()) continue;
    for (size_t k = h + 1; k < chosen.size(); ++k) {
      if (chosen[k] < 0 || chains[chosen[k]].entries.empty()) continue;
      const WorkingChain& a = chains[chosen[h]];
      const WorkingChain& b = chains[chosen[k]];
      if (!(a.first < b.last && b.first < a.last)) continue;
      int ends[] = {a.first, a.last, b.first, b.last};
      std::sort(std::begin(ends), std::end(ends));
      // After sorting, the two middle ends bound the shared rows: chains over 2 to 10 and 6 to 14
      // give 2, 6, 10, 14 and so rows 6 to 10.
      const int l = ends[1];
      const int w = ends[2];

      std::vector<std::pair<int, int>> runs;
      for (int r = l; r <= w; ++r) {
        // A row missing from a merged chain counts as dx 0 in the comparison.
        const float da = a.set[r] ? a.perRow[r].dx : 0.0f;
        const float db = b.set[r] ? b.perRow[r].dx : 0.0f;
        if (!(std::fabs(da - db) > conflict)) continue;
        if (!runs.empty() && runs.back().second == r - 1) {
          runs.back().second = r;
        } else {
          runs.emplace_back(r, r);
        }
      }
      std::vector<std::pair<int, int>> merged;
      for (const auto& run : runs) {
        // Joins runs with at most one agreeing row between them: rows 4 to 6 and 8 to 9 become 4
        // to 9.
        if (!merged.empty() && run.first - merged.back().second <= 2) {
          merged.back().second = run.second;
        } else {
          merged.push_back(run);
        }
      }
      for (const auto& [first, last] : merged) {
        if (last - first + 1 < 3) continue;
        const auto mean = [&](const WorkingChain& chain) {
          float sum = 0;
          int count = 0;
          for (int r = first; r <= last; ++r) {
            if (!chain.set[r]) continue;
            // Width counts four times as much as correlation: half the belt's width with a
            // correlation of 0.9 scores 0.4 + 0.18 = 0.58.
            sum +=
                static_cast<float>(chain.perRow[r].width) / static_cast<float>(beltWidth) * 0.8f +
                chain.perRow[r].correlation * 0.2f;
            ++count;
          }
          return count ? sum / static_cast<float>(count) : std::numeric_limits<float>::quiet_NaN();
        };
        const float mean_a = mean(a);
        const float mean_b = mean(b);
        // A tie goes to `b`, the chain of the later segment.
        const bool a_wins = mean_a > mean_b;
        const WorkingChain& winner = a_wins ? a : b;
        const float rank = a_wins ? mean_a : mean_b;
        for (int r = first; r <= last; ++r) {
          if (!winner.set[r]) continue;
          BlockMatch m = winner.perRow[r];
          // The winner's mean becomes the rank, so that results from several pairs of chains on
          // one row can be compared below.
          m.rank = rank;
          lists[r].push_back(m);
        }
      }
    }
  }
  for (int r = 0; r < blockRows; ++r) {
    const BlockMatch* best = Best(lists[r]);
    if (!best) continue;
    if (choices[r].empty()) {
      choices[r] = {*best};
    } else {
      // Replaces the choice without comparing ranks, since the two ranks were computed in
      // different ways.
      choices[r][0] = *best;
    }
  }
}

// Within segments that move further than the limit, drops the choices of rows that move further
// and whose block has no texture left; `states` marks them rejected when given.
void DynamicSticher::dropUntexturedLargeOffsets(float threshold, std::vector<int>* states) {
  const cv::Rect belt(0, 0, textureMask.cols, textureMask.rows);
  computeRowMeans(1);
  segmentChoicesByDirection(threshold, directionThreshold);
  for (const RowSegment& s : segments) {
    // Both the segment's mean and the row's own offset must exceed the limit, so one fast row
    // inside a slow segment keeps its choice.
    if (!(Length({s.dx, s.dy}) > largeOffsetLimit)) continue;
    for (int r = s.first; r <= s.last; ++r) {
      if (choices[r].empty() || !(Length(Offset(choices[r][0])) > largeOffsetLimit)) continue;
      // Clipping keeps the region inside the mask, as a region reaching outside would make OpenCV
      // throw. A block wholly outside counts as having no texture.
      const cv::Rect area = choices[r][0].rect() & belt;
      if (area.empty() || cv::countNonZero(textureMask(area)) == 0) {
        choices[r].clear();
        if (states) (*states)[r] = kRejected;
      }
    }
  }
}

// The first-frame variant: rows that end up without a choice are flagged invalid. Segments shorter
// than `minSegmentRows` are dropped after the texture test, because that test may have cut longer
// ones apart.
void DynamicSticher::checkLargeOffsets() {
  const float x = segmentThreshold >= 0 ? segmentThreshold : pixels(2.963f);
  dropUntexturedLargeOffsets(x, nullptr);
  computeRowMeans(1);
  segmentChoicesByDx(x);
  dropShortChoiceSegments(minSegmentRows);
  for (int r = 0; r < blockRows; ++r) {
    if (choices[r].empty()) invalidRows[r] = 1;
  }
  computeRowMeans(1);
  segmentChoicesByDx(x);
}

// The tracking variant: dropped rows are marked in `states` and `invalidRows` is left alone.
// `updateTracks` later turns those marks into history entries.
void DynamicSticher::checkLargeOffsetsInRanges(std::vector<int>& states) {
  const float x = pixels(1.4815f);
  dropUntexturedLargeOffsets(x, &states);
  computeRowMeans(1);
  segmentChoicesByDirection(x, directionThreshold);
  rejectShortSegmentRows(states);
  computeRowMeans(1);
  segmentChoicesByDirection(x, directionThreshold);
}

void DynamicSticher::choicesFromTracked(const RowFlags& bits) {
  choices.assign(blockRows, {});
  for (int r = 0; r < blockRows; ++r) {
    // Rows beyond the end of `bits` count as not set and are left without a choice.
    if (r >= static_cast<int>(bits.size()) || !bits[r]) continue;
    for (const TrackedMatch& t : trackedResults[r]) {
      BlockMatch m;
      m.setRect(t.rect());
      m.dx = t.dx;
      m.dy = t.dy;
      m.correlation = t.correlation;
      m.rank = kTrackedRank;
      choices[r].push_back(m);
    }
  }
}

void DynamicSticher::chainRanges(std::vector<int>& states) {
  for (const auto& [e, f] : searchRanges) {
    // Rows of a range start out rejected and change to `kSearched` when a result reaches them.
    // Rows outside the ranges keep the state they came with.
    for (int r = e; r <= f; ++r) states[r] = kRejected;
  }
  std::vector<std::vector<BlockMatch>> collected(blockRows);
  std::vector<WorkingChain> kept;
  for (size_t i = 0; i < searchRanges.size(); ++i) {
    const auto [e, f] = searchRanges[i];
    if (f - e + 1 < 3) continue;
    const auto grow = [&](int row, const BlockMatch& match) {
      WorkingChain chain = seedChain(row, match);
      growChain(chain, row, e, f);
      // Chains of one or two rows are too weak to keep, which is also why ranges under three rows
      // are skipped here and handled row by row further down.
      if (chain.entries.size() > 2) kept.push_back(std::move(chain));
    };
    for (int j = e; j <= f; ++j) {
      if (!choices[j].empty()) grow(j, choices[j][0]);
    }
    // References from neighbouring or overlapping tracked segments add seeds, so a known motion
    // can be followed into the range even where no row's best candidate agrees with it.
    for (const RangeReference& ref : rangeReferences[i]) {
      if (ref.row < 0 || ref.row >= blockRows) continue;
      BlockMatch match;
      if (bestByReference(ref.row, {ref.dx, ref.dy}, match)) grow(ref.row, match);
    }
  }
  for (WorkingChain& chain : kept) {
    rerankChain(chain);
    for (const ChainEntry& entry : chain.entries) collected[entry.row].push_back(entry.match);
  }
  for (int r = 0; r < blockRows; ++r) {
    if (const BlockMatch* best = Best(collected[r])) {
      states[r] = kSearched;
      choices[r] = {*best};
    }
  }
  for (size_t i = 0; i < searchRanges.size(); ++i) {
    const auto [e, f] = searchRanges[i];
    if (f - e + 1 >= 3) continue;
    // In these short ranges each row takes the candidate that best fits a reference, with no
    // support asked of its neighbours. Without a reference the row stays rejected.
    for (int r = e; r <= f; ++r) {
      std::vector<BlockMatch> found;
      for (const RangeReference& ref : rangeReferences[i]) {
        BlockMatch match;
        if (bestByReference(r, {ref.dx, ref.dy}, match)) found.push_back(match);
      }
      if (const BlockMatch* best = Best(found)) {
        states[r] = kSearched;
        choices[r] = {*best};
      }
    }
  }
  // The segments run over tracked rows too, so a single searched row survives when it fits the
  // tracked rows around it.
  computeRowMeans(1);
  segmentChoicesByDirection(pixels(1.4815f), directionThreshold);
  rejectShortSegmentRows(states);
}

void DynamicSticher::chainRangesOneLevel() {
  std::vector<int> states(blockRows, kNoResult);
  chainRanges(states);
  if (checkLargeOffsetsFlag && largeOffsetLimit > 0) checkLargeOffsetsInRanges(states);
  updateTracks(states);
  if (!keepSmallOffsets) {
    // Offsets this short are not worth following; the value is in pixels whatever the belt.
    constexpr float kSmallOffset = 3.0f;
    // `updateTracks` has just changed the tracked results, so the means and segments are built
    // afresh before slow segments are cleared.
    computeRowMeans(0);
    segmentTracked(pixels(1.4815f));
    for (const RowSegment& s : segments) {
      if (!(Length({s.dx, s.dy}) < kSmallOffset)) continue;
      for (int r = s.first; r <= s.last; ++r) clearRow(r);
    }
  }
}

// Works as `segmentRows` does, but on values passed in and into `out`, leaving the stitcher's own
// segments alone. Rows past the end of `skip` are not skipped.
void DynamicSticher::segmentMeans(const std::vector<cv::Point2f>& values, const RowFlags& skip,
                                  float threshold, std::vector<RowSegment>& out) const {
  out.clear();
  bool open = false;
  RowSegment current;
  cv::Point2f mean;
  for (int r = 0; r < static_cast<int>(values.size()); ++r) {
    const bool qualifies = !(r < static_cast<int>(skip.size()) && skip[r]);
    if (!qualifies) {
      if (open) out.push_back(current);
      open = false;
      continue;
    }
    if (open && std::fabs(mean.x - values[r].x) < threshold) {
      const float count = static_cast<float>(r - current.first);
      mean.x = static_cast<float>((mean.x * count + values[r].x) * (1.0 / (count + 1)));
      mean.y = static_cast<float>((mean.y * count + values[r].y) * (1.0 / (count + 1)));
      current = {current.first, r, mean.x, mean.y};
      continue;
    }
    if (open) out.push_back(current);
    open = true;
    mean = values[r];
    current = {r, r, mean.x, mean.y};
  }
  if (open) out.push_back(current);
}

void DynamicSticher::applyRowResults(const std::vector<dynamic_stitcher::RefinedOffset>& results) {
  // The row tables exist only once `init` has configured the stitcher.
  if (matchers.empty()) return;
  for (int r = 0; r < blockRows && r < static_cast<int>(results.size()); ++r) {
    // A row without a choice has nothing to update, and a score that is zero, negative or NaN
    // leaves the offset as it was.
    if (choices[r].empty() || !(results[r].score > 0)) continue;
    choices[r][0].dx = results[r].dx;
    choices[r][0].dy = results[r].dy;
  }
}

void DynamicSticher::refineSegmentEdges(RowFlags& bits) {
  if (matchers.empty()) return;
  computeRowMeans(0);
  segmentTracked(pixels(1.4815f));
  // With nothing to compare against, the segments are stored for the next call and no row is
  // marked.
  if (frameCount == 0 || previousSegments.empty()) {
    previousSegments = segments;
    return;
  }
  // Marks already set by the caller survive, as this only appends zeros when `bits` is too short.
  bits.resize(blockRows, 0);
  const float step = pixels(1.4815f);
  for (size_t p = 0; p < previousSegments.size(); ++p) {
    const RowSegment& prev = previousSegments[p];
    for (const int side : {-1, 1}) {
      const long n = static_cast<long>(p) + side;
      if (n < 0 || n >= static_cast<long>(previousSegments.size())) continue;
      const float neighbour = std::fabs(previousSegments[n].dx);
      if (!(std::fabs(prev.dx) > neighbour)) continue;
      std::vector<size_t> overlapping;
      for (size_t c = 0; c < segments.size(); ++c) {
        if (segments[c].first <= prev.last && prev.first <= segments[c].last)
          overlapping.push_back(c);
      }
      // A previous segment matters here only if it now meets at least two segments, meaning it may
      // have split.
      if (overlapping.size() < 2) continue;
      std::vector<size_t> high;
      for (const size_t c : overlapping) {
        if (std::fabs(segments[c].dx) - neighbour > step) high.push_back(c);
      }
      if (high.empty()) continue;
      // Segments between the neighbour and the nearest raised segment are marked.
      const size_t limit = side < 0 ? high.front() : high.back();
      for (const size_t c : overlapping) {
        // With side -1, overlapping segments 3, 4, 5 and only 5 raised, the limit is 5 and the
        // rows of 3 and 4 are marked.
        const bool near_side = side < 0 ? c < limit : c > limit;
        if (!near_side || std::find(high.begin(), high.end(), c) != high.end()) continue;
        for (int r = segments[c].first; r <= segments[c].last; ++r) bits[r] = 1;
      }
    }
  }
  previousSegments = segments;
}

}  // namespace tvq
