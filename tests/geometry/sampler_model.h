// Two outside answers for the bilinear samplers, in Python: a float32 numpy model of the sampling
// rule in its order of operations, which must agree to the bit, and scipy's linear interpolation,
// which must agree to rounding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvq::stitcher::testing {

// Defines sample(image, points, mode, valid, integral, untouched) and
// interpolate(image, points, mode), for an image of shape (rows, cols, channels) and points of
// shape (n, 2). sample() gives `untouched` where the rule writes nothing; interpolate() is NaN
// where scipy has no comparable answer (positions that are not finite or very far out).
inline constexpr char kPythonSamplerModel[] = R"(
import sys
import numpy as np
from scipy.ndimage import map_coordinates
f32 = np.float32
np.seterr(all="ignore")

def place(v, size, wrapped):
    s = f32(size)
    if wrapped:
        ok = np.isfinite(v)
        neg = v < 0
        v = np.where(neg, np.fmod(v, s) + s, np.where(v >= s, np.fmod(v, s), v)).astype(f32)
        v = np.where(neg & (v >= s), f32(0), v)
        v = np.where(ok, v, f32(0)).astype(f32)
        i0 = v.astype(np.int64)
        i1 = np.where(i0 + 1 >= size, 0, i0 + 1)
    else:
        ok = np.ones(v.shape, bool)
        v = np.where(v < s - f32(1), v, s - f32(1)).astype(f32)
        v = np.where(v > 0, v, f32(0)).astype(f32)
        i0 = v.astype(np.int64)
        i1 = np.minimum(i0 + 1, size - 1)
    return v, i0, i1, ok

def scaled(points, mode, rows, cols):
    x, y = points[:, 0].astype(f32), points[:, 1].astype(f32)
    if mode == 4:
        x, y = x * f32(cols), y * f32(rows)
    elif mode > 4:
        x, y = x * f32(cols - 1), y * f32(rows - 1)
    return x, y

def sample(image, points, mode, valid, integral, untouched):
    rows, cols, n = image.shape
    image = image.astype(f32)
    x, y = scaled(points, mode, rows, cols)
    x, x0, x1, okx = place(x, cols, mode & 2)
    y, y0, y1, oky = place(y, rows, mode & 1)
    a = (f32(1) - x) + x0.astype(f32)
    b = (f32(1) - y) + y0.astype(f32)
    w00 = b * a
    w10 = b - w00
    w01 = a - w00
    w11 = ((f32(1) - a) - b) + w00
    p00, p10, p01, p11 = image[y0, x0], image[y0, x1], image[y1, x0], image[y1, x1]
    r = (p10 * w10[:, None] + p00 * w00[:, None]) + p01 * w01[:, None]
    r = (r + p11 * w11[:, None]).astype(f32)
    if integral:
        r = np.trunc(r)
    if valid:
        none = np.zeros(len(x), bool)
        for p in (p00, p10, p01, p11):
            none |= p[:, 0].astype(np.float64) < 1e-8
        r[none] = 0
    r[~(okx & oky)] = untouched
    return r

def interpolate(image, points, mode):
    rows, cols, n = image.shape
    x, y = points[:, 0].astype(np.float64), points[:, 1].astype(np.float64)
    if mode == 4:
        x, y = x * cols, y * rows
    elif mode > 4:
        x, y = x * (cols - 1), y * (rows - 1)
    usable = np.isfinite(x) & np.isfinite(y) & (abs(x) < 1e6) & (abs(y) < 1e6)
    x, y = np.where(usable, x, 0), np.where(usable, y, 0)
    padded = image.astype(np.float64)
    for axis, size, wrapped, v in ((0, rows, mode & 1, y), (1, cols, mode & 2, x)):
        widths = [(0, 0)] * 3
        widths[axis] = (0, 1)
        padded = np.pad(padded, widths, mode="wrap" if wrapped else "edge")
    x = np.mod(x, cols) if mode & 2 else np.clip(x, 0, cols - 1)
    y = np.mod(y, rows) if mode & 1 else np.clip(y, 0, rows - 1)
    out = np.stack([map_coordinates(padded[:, :, c], [y, x], order=1, mode="nearest")
                    for c in range(n)], -1)
    out[~usable] = np.nan
    return out
)";

}  // namespace tvq::stitcher::testing
