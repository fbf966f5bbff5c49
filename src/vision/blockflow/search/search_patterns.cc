// The patterns that refine a block's best vector. Every point goes through the full evaluation,
// which skips vectors out of bounds and keeps the first of equal costs.
#include "vision/blockflow/search/plane_of_blocks.h"

namespace hqc::block_flow {
namespace {

struct Offset {
  int x;
  int y;
};

// The six directions of the hexagon, in the order they are tried.
constexpr Offset kHexagon[6] = {{-2, 0}, {-1, 2}, {1, 2}, {2, 0}, {1, -2}, {-1, -2}};

// The ring of the multi-hexagon, scaled by its index.
constexpr Offset kHexagonGrid[16] = {
    {-4, 2}, {-4, 1}, {-4, 0}, {-4, -1}, {-4, -2}, {4, -2},  {4, -1}, {4, 0},
    {4, 1},  {4, 2},  {2, 3},  {0, 4},   {-2, 3},  {-2, -3}, {0, -4}, {2, -3},
};

// Direction bits of the diamond.
constexpr int kRight = 1, kLeft = 2, kDown = 4, kUp = 8;

// The diagonals tried after a diamond step that found nothing, by the previous direction.
struct Diagonal {
  // Signs only; the search multiplies them by its step.
  int sx;
  int sy;
  // Holds two axis bits, so the pass after a diagonal move tries both axes that make it up.
  int direction;
};
constexpr Diagonal kDownRight{1, 1, kRight | kDown}, kDownLeft{-1, 1, kLeft | kDown},
    kUpRight{1, -1, kRight | kUp}, kUpLeft{-1, -1, kLeft | kUp};

// Only the first count points may be evaluated; any others are zero-filled.
struct DiagonalSet {
  int count;
  Diagonal points[4];
};

// After an axis move these are the two diagonals on its side; after a diagonal move, that diagonal
// and its two neighbours, leaving out the way back. The default serves the first pass, where all
// four bits are set. Order matters, as the earlier of two equal costs wins.
DiagonalSet DiagonalsAfter(int direction) {
  switch (direction) {
    case kRight:
      return {2, {kDownRight, kUpRight}};
    case kLeft:
      return {2, {kDownLeft, kUpLeft}};
    case kDown:
      return {2, {kDownRight, kDownLeft}};
    case kUp:
      return {2, {kUpRight, kUpLeft}};
    case kRight | kDown:
      return {3, {kDownRight, kDownLeft, kUpRight}};
    case kLeft | kDown:
      return {3, {kDownRight, kDownLeft, kUpLeft}};
    case kRight | kUp:
      return {3, {kDownRight, kUpLeft, kUpRight}};
    case kLeft | kUp:
      return {3, {kUpLeft, kDownLeft, kUpRight}};
    default:
      return {4, {kDownRight, kDownLeft, kUpRight, kUpLeft}};
  }
}

}  // namespace

// Matches searchType_ as one whole value, so a set of several bits, such as 2 | 4 = 6, falls to
// the default and tests nothing. A range of 0 or less also leaves the patterns with a loop over it
// nothing to do.
void PlaneOfBlocks::RefineVector(WorkingArea& area) {
  const int range = searchRange_;
  switch (searchType_) {
    case 1:
      // Halves the step down to 1: a range of 8 walks with 8, 4, 2, 1 and a range of 5 with 5, 2,
      // 1.
      for (int step = range; step > 0; step = static_cast<int>(static_cast<unsigned>(step) >> 1)) {
        SearchAxisWalk(area, step);
      }
      break;
    case 2:
      SearchShrinkingStep(area, range);
      break;
    case 4:
      for (int step = range; step > 0; step = static_cast<int>(static_cast<unsigned>(step) >> 1)) {
        SearchDiamond(area, step);
      }
      break;
    case 8: {
      // The centre is copied because Evaluate moves area.best; rings around a moving centre would
      // leave gaps. Range 2 tests 8 + 16 = 24 vectors, the full square without its centre.
      const int cx = area.best.x, cy = area.best.y;
      for (int r = 1; r <= range; ++r) SearchSquareRing(area, r, 1, cx, cy);
      break;
    }
    case 16:
      SearchHexagon(area, range);
      break;
    case 32:
      SearchMultiHexagon(area, range, area.best.x, area.best.y);
      break;
    case 64: {
      // Tests each x offset up to the range on one row, around a fixed centre, with the left one
      // first.
      const int cx = area.best.x, cy = area.best.y;
      for (int i = 1; i <= range; ++i) {
        Evaluate(area, cx - i, cy);
        Evaluate(area, cx + i, cy);
      }
      break;
    }
    case 128: {
      const int cx = area.best.x, cy = area.best.y;
      for (int i = 1; i <= range; ++i) {
        Evaluate(area, cx, cy - i);
        Evaluate(area, cx, cy + i);
      }
      break;
    }
    default:
      break;
  }
}

// Settles x first, then walks y from the x it reached. The right side is measured against a best
// that may already be the left one, so a success there means right beat both. With step 4 from 0,
// if -4 and -8 improve and 4 and -12 do not, x ends at -8.
void PlaneOfBlocks::SearchAxisWalk(WorkingArea& area, int step) {
  int cx = area.best.x;
  const int cy = area.best.y;
  const bool leftImproved = Evaluate(area, cx - step, cy);
  if (Evaluate(area, cx + step, cy)) {
    do {
      cx += step;
    } while (Evaluate(area, cx + step, cy));
  } else if (leftImproved) {
    do {
      cx -= step;
    } while (Evaluate(area, cx - step, cy));
  }

  int y = cy;
  const bool upImproved = Evaluate(area, cx, y - step);
  if (Evaluate(area, cx, y + step)) {
    do {
      y += step;
    } while (Evaluate(area, cx, y + step));
  } else if (upImproved) {
    do {
      y -= step;
    } while (Evaluate(area, cx, y - step));
  }
}

// The step falls by one each round and the eight points are centred on the best so far. A first
// step of 3 costs 24 evaluations and can move at most 3 + 2 + 1 = 6 along each axis.
void PlaneOfBlocks::SearchShrinkingStep(WorkingArea& area, int firstStep) {
  for (int step = firstStep; step > 0; --step) {
    const int dx = area.best.x, dy = area.best.y;
    Evaluate(area, dx + step, dy + step);
    Evaluate(area, dx + step, dy);
    Evaluate(area, dx + step, dy - step);
    Evaluate(area, dx, dy - step);
    Evaluate(area, dx, dy + step);
    Evaluate(area, dx - step, dy + step);
    Evaluate(area, dx - step, dy);
    Evaluate(area, dx - step, dy - step);
  }
}

void PlaneOfBlocks::SearchDiamond(WorkingArea& area, int step) {
  // Each pass either lowers the best cost or ends the search, so it ends.
  int direction = kRight | kLeft | kDown | kUp;
  // direction is the set of axis moves to try next, and 0 ends the search. With step 2 from (0,
  // 0), say (2, 0) improves and then (2, 2). The next pass tries only (2, 4); if that fails it
  // tries (4, 4) and (0, 4), and if they fail too it stops at (2, 2).
  while (direction > 0) {
    const int dx = area.best.x, dy = area.best.y;
    int improved = 0;
    // Each success beats those before it, so the last one recorded is the direction of the current
    // best.
    if ((direction & kRight) && Evaluate(area, dx + step, dy)) improved = kRight;
    if ((direction & kLeft) && Evaluate(area, dx - step, dy)) improved = kLeft;
    if ((direction & kDown) && Evaluate(area, dx, dy + step)) improved = kDown;
    if ((direction & kUp) && Evaluate(area, dx, dy - step)) improved = kUp;

    if (improved != 0) {
      const int bx = area.best.x, by = area.best.y;
      int next = improved;
      // After a move along one axis, the two sideways steps from the new best are tried at once;
      // if neither helps, the search keeps its direction.
      if (improved == kRight || improved == kLeft) {
        if (Evaluate(area, bx, by + step)) next = kDown;
        if (Evaluate(area, bx, by - step)) next = kUp;
      } else {
        if (Evaluate(area, bx + step, by)) next = kRight;
        if (Evaluate(area, bx - step, by)) next = kLeft;
      }
      direction = next;
      continue;
    }

    const DiagonalSet diagonals = DiagonalsAfter(direction);
    int next = 0;
    for (int i = 0; i < diagonals.count; ++i) {
      const Diagonal& d = diagonals.points[i];
      if (Evaluate(area, dx + d.sx * step, dy + d.sy * step)) next = d.direction;
    }
    direction = next;
  }
}

void PlaneOfBlocks::SearchSquareRing(WorkingArea& area, int radius, int step, int cx, int cy) {
  // A step of 0 or less would keep the edge loops from ever ending.
  if (step < 1) return;
  if (step - radius < radius) {
    // The edges leave out the corners, which come last. Radius 2 with step 1 gives 12 edge points
    // and 4 corners; with step 2, 4 and 4.
    for (int i = step - radius; i < radius; i += step) {
      Evaluate(area, cx + i, cy - radius);
      Evaluate(area, cx + i, cy + radius);
    }
    for (int j = step - radius; j < radius; j += step) {
      Evaluate(area, cx - radius, cy + j);
      Evaluate(area, cx + radius, cy + j);
    }
  }
  Evaluate(area, cx - radius, cy - radius);
  Evaluate(area, cx - radius, cy + radius);
  Evaluate(area, cx + radius, cy - radius);
  Evaluate(area, cx + radius, cy + radius);
}

void PlaneOfBlocks::SearchHexagon(WorkingArea& area, int range) {
  int bx = area.best.x, by = area.best.y;
  if (range > 1) {
    int direction = -1;
    for (int d = 0; d < 6; ++d) {
      if (Evaluate(area, bx + kHexagon[d].x, by + kHexagon[d].y)) direction = d;
    }
    if (direction >= 0) {
      bx += kHexagon[direction].x;
      by += kHexagon[direction].y;
      // The first full hexagon counts as one move, so a range of 8 allows three more in this loop.
      const unsigned steps = static_cast<unsigned>(range) / 2;
      for (unsigned i = 1; i < steps && Allowed(area, bx, by); ++i) {
        const int o = direction;
        bool improved = false;
        // After a move, the other three points of the new hexagon are the old centre and two
        // points already tried, so only the same direction and its two neighbours are new. Adding
        // 6 keeps the index from going negative: from 0, a turn of -1 gives 5.
        for (int turn = -1; turn <= 1; ++turn) {
          const int d = (o + turn + 6) % 6;
          if (Evaluate(area, bx + kHexagon[d].x, by + kHexagon[d].y)) {
            direction = d;
            improved = true;
          }
        }
        if (!improved) break;
        bx += kHexagon[direction].x;
        by += kHexagon[direction].y;
      }
    }
    area.best.x = bx;
    area.best.y = by;
  }
  // Tests the eight vectors next to the centre, which the hexagon around it steps over. With a
  // range of 1 or less this is the whole search.
  SearchSquareRing(area, 1, 1, bx, by);
}

// Cross and rings stay on the given centre, while the closing hexagon starts from the best they
// found. A range of 16 gives four rings reaching 16 away; a range of 3 still gets one, reaching 4,
// as the loop body runs before its test.
void PlaneOfBlocks::SearchMultiHexagon(WorkingArea& area, int range, int cx, int cy) {
  SearchCross(area, 1, range, range, cx, cy);
  int i = 1;
  do {
    for (const Offset& o : kHexagonGrid) Evaluate(area, cx + i * o.x, cy + i * o.y);
  } while (++i <= range / 4);
  SearchHexagon(area, range);
}

// Tests every second offset and stops before the range: from 1 with a range of 16 that is 1, 3, up
// to 15, or 32 vectors over both axes. A range equal to start tests nothing.
void PlaneOfBlocks::SearchCross(WorkingArea& area, int start, int rangeX, int rangeY, int cx,
                                int cy) {
  for (int i = start; i < rangeX; i += 2) {
    Evaluate(area, cx - i, cy);
    Evaluate(area, cx + i, cy);
  }
  for (int j = start; j < rangeY; j += 2) {
    Evaluate(area, cx, cy - j);
    Evaluate(area, cx, cy + j);
  }
}

}  // namespace hqc::block_flow
