"""What the dynamic-stitch plane program draws from given maps and lens pictures, step by step.
The program's steps are functions here that stitch_maps.py evaluates too.

Usage: stitch_program.py DIR TEX_W TEX_H TEXTURES LENSES MAP_W MAP_H OUT_W OUT_H BOX [FISH_W FISH_H]

Reads from DIR, packed little-endian rows:
  tex0.u8 (and tex1.u8 with TEXTURES 2)   the frame's textures as uploaded, TEX_W x TEX_H RGBA
                bytes each, row 0 at texture coordinate t = 0; one texture holds a lens pair side
                by side, two hold one lens each; a single lens (LENSES 1) fills its texture
  uv.f32        MAP_W x MAP_H x 4, the uv lookup map as the stitcher hands it out: left u, v and
                right u, v side by side (the right lens from u = 0.5), each lens's first pixel at 0
                and its last at 1; a single lens is the left one, over u 0 .. 1
  alpha.f32     MAP_W x MAP_H, the left lens's seam weight; absent for a single lens, whose
                weight is 1
  fisheye.f32   FISH_W x FISH_H, each lens's validity side by side; absent: 1 everywhere
  fusion_left.f32, fusion_right.f32   MAP_W x MAP_H x 4 per-channel scales; absent: 1
The object draws the plane through an orthographic camera onto OUT_W x OUT_H pixels with the
texture-format block's box BOX texels wide and high, every rotation the identity, the frame's
texture coordinates flipped upside down as on every spherical object.

Writes into DIR, OUT_W x OUT_H rows from the bottom, as float32:
  expected.f32  3 per pixel, the drawn colour in 0 .. 1
  lenses.f32    7 per pixel: the left lens's colour, the right lens's (each after fusion), the
                left lens's final weight
  compare.u8    1 where the colour is well-conditioned
"""
import collections
import sys

import numpy as np


def bilinear_by_hand(texture, c, size, spread=False):
    """The manual bilinear lookup of nearest-filtered maps that repeat in u and clamp in v; with
    `spread`, how far apart the four texels read lie instead."""
    h, w = texture.shape[:2]
    p = c * size
    f = p - np.floor(p)
    i = p - f
    low = f < 0.5
    i = np.where(low, i - 1, i)
    weight = np.where(low, 0.5 + f, f - 0.5)
    # The four reads land on texel centres, (i + 0.5) / size, of a texture of w x h.
    x0 = np.mod(np.floor((i[..., 0] + 0.5) / size[0] * w).astype(np.int64), w)
    x1 = np.mod(np.floor((i[..., 0] + 1.5) / size[0] * w).astype(np.int64), w)
    y0 = np.clip(np.floor((i[..., 1] + 0.5) / size[1] * h).astype(np.int64), 0, h - 1)
    y1 = np.clip(np.floor((i[..., 1] + 1.5) / size[1] * h).astype(np.int64), 0, h - 1)
    if spread:
        corners = np.stack([texture[y0, x0], texture[y0, x1], texture[y1, x0], texture[y1, x1]])
        return corners.max(0) - corners.min(0)
    wx, wy = weight[..., 0:1], weight[..., 1:2]
    top = texture[y0, x0] * (1 - wx) + texture[y0, x1] * wx
    bottom = texture[y1, x0] * (1 - wx) + texture[y1, x1] * wx
    return top * (1 - wy) + bottom * wy


def sample_linear(texture, c):
    """Linear filtering clamped to the edge at c, after the vertical flip of spherical objects."""
    h, w = texture.shape[:2]
    x = c[..., 0] * w - 0.5
    y = (1 - c[..., 1]) * h - 0.5
    x0, y0 = np.floor(x), np.floor(y)
    fx, fy = (x - x0)[..., None], (y - y0)[..., None]
    xi = lambda v: np.clip(v, 0, w - 1).astype(np.int64)
    yi = lambda v: np.clip(v, 0, h - 1).astype(np.int64)
    a = texture[yi(y0), xi(x0)] * (1 - fx) + texture[yi(y0), xi(x0 + 1)] * fx
    b = texture[yi(y0 + 1), xi(x0)] * (1 - fx) + texture[yi(y0 + 1), xi(x0 + 1)] * fx
    return a * (1 - fy) + b * fy


def box_sampling(texture, c, box, limit=2.0):
    """The box filter of the frame programs: cells of up to 2 x 2 texels, one linear read each."""
    if box <= limit:
        return sample_linear(texture, c)
    size = np.array([texture.shape[1], texture.shape[0]], dtype=np.float64)
    centre = c * size
    start, end = centre - box / 2, centre + box / 2
    total = np.zeros(c.shape[:-1] + (texture.shape[2],))
    area = np.zeros(c.shape[:-1] + (1,))
    cells = int(np.ceil(box / 2)) + 1
    for ky in range(cells):
        y = np.floor(start[..., 1]) + 2 * ky
        y0, y1 = np.maximum(y, start[..., 1]), np.minimum(y + 2, end[..., 1])
        live_y = (y < np.ceil(end[..., 1])) & ((ky == 0) | (y0 < end[..., 1]))
        for kx in range(cells):
            x = np.floor(start[..., 0]) + 2 * kx
            x0, x1 = np.maximum(x, start[..., 0]), np.minimum(x + 2, end[..., 0])
            live = live_y & (x < np.ceil(end[..., 0])) & ((kx == 0) | (x0 < end[..., 0]))
            weight = np.where(live, (x1 - x0) * (y1 - y0), 0)[..., None]
            at = np.stack([(x0 + x1) / 2, (y0 + y1) / 2], -1) / size
            total += sample_linear(texture, at) * weight
            area += weight
    return np.where(area > 0.001, total / np.where(area > 0.001, area, 1), sample_linear(texture, c))


def map_coordinate(d):
    """Where the maps are read for directions `d`: longitude over 0 .. 1 from +z turning towards -x,
    then colatitude over 0 .. 1 from +y; also the colatitude in radians."""
    phi = np.arccos(np.clip(d[..., 1], -1, 1))
    theta = np.arctan2(-d[..., 0], d[..., 2])
    theta = np.where(theta <= 0, theta + 2 * np.pi, theta)
    return np.clip(np.stack([theta / (2 * np.pi), phi / np.pi], -1), 0, 1), phi


MapReads = collections.namedtuple("MapReads", "scale_left scale_right at q_left q_right a")


def map_reads(u, uv, alpha, fusion_left, fusion_right):
    """The program's reads of its maps at map coordinate `u`: each lens's fusion scale there; then,
    half a texel to the right and with v over the texel centres (`at`), where each lens is read and
    the left lens's seam weight."""
    h, w = uv.shape[:2]
    size = np.array([w, h], dtype=np.float64)
    scale_left = bilinear_by_hand(fusion_left, u, size)[..., :3]
    scale_right = bilinear_by_hand(fusion_right, u, size)[..., :3]
    at = np.stack([u[..., 0] + 0.5 / w, (u[..., 1] * (h - 1) + 0.5) / h], -1)
    lenses = bilinear_by_hand(uv, at, size)
    a = bilinear_by_hand(alpha, at, size)[..., 0]
    return MapReads(scale_left, scale_right, at, lenses[..., 0:2], lenses[..., 2:4], a)


def blend(c1, c2, reads, fisheye, fish_size):
    """The program's last steps from each lens's colour read (RGB): both colours after fusion, the
    left lens's final weight, and the sum of the two lenses' weights before they are normalised."""
    c1 = np.clip((c1 + 1) * reads.scale_left - 1, 0, 1)
    c2 = np.clip((c2 + 1) * reads.scale_right - 1, 0, 1)
    w_left = reads.a * bilinear_by_hand(fisheye, reads.q_left, fish_size)[..., 0]
    w_right = (1 - reads.a) * bilinear_by_hand(fisheye, reads.q_right, fish_size)[..., 0]
    some = (w_left > 0) | (w_right > 0)
    a = np.where(some, w_left / np.where(some, w_left + w_right, 1), reads.a)[..., None]
    return c1, c2, a, w_left + w_right


def read(directory, name, shape, missing=None):
    try:
        return np.fromfile(f"{directory}/{name}", "<f4").astype(np.float64).reshape(shape)
    except FileNotFoundError:
        return missing


def evaluate(directory, args, convert=True):
    """The program's steps: each lens's colour, the left lens's weight, the two weights' sum, the
    latitude and which reads are ill-conditioned. Without `convert` the uv map is read as the
    stitcher hands it out."""
    TW, TH, TEXTURES, LENSES, MW, MH, OW, OH = (int(a) for a in args[0:8])
    box = float(args[8])
    textures = [np.fromfile(f"{directory}/tex{k}.u8", np.uint8).reshape(TH, TW, 4) / 255.0
                for k in range(TEXTURES)]
    uv = read(directory, "uv.f32", (MH, MW, 4))
    alpha = read(directory, "alpha.f32", (MH, MW, 1), np.ones((1, 1, 1)))
    fish_size = np.array([float(args[9]), float(args[10])]) if len(args) > 10 else np.ones(2)
    fisheye = read(directory, "fisheye.f32", (int(fish_size[1]), int(fish_size[0]), 1),
                   np.ones((1, 1, 1)))
    fusion = [read(directory, f"fusion_{side}.f32", (MH, MW, 4), np.ones((1, 1, 4)))
              for side in ("left", "right")]
    map_size = np.array([MW, MH], dtype=np.float64)

    # The objects upload the uv map in texture coordinates: each lens's position, pixel over
    # (size - 1) of its own picture, becomes the texture coordinate of that pixel's centre.
    lens_w = TW if TEXTURES == 2 or LENSES == 1 else TW // 2
    span = 0.5 if LENSES == 2 else 1.0
    for k in range(LENSES if convert else 0):
        u = (uv[..., 2 * k] - k * span) / span
        uv[..., 2 * k] = ((u * (lens_w - 1) + 0.5) / lens_w) * span + k * span
        uv[..., 2 * k + 1] = (uv[..., 2 * k + 1] * (TH - 1) + 0.5) / TH

    # The panorama point of every plane pixel, turned half about y.
    py, px = np.meshgrid((np.arange(OH) + 0.5) / OH, (np.arange(OW) + 0.5) / OW, indexing="ij")
    phi = np.pi * (1 - py)
    theta = 2 * np.pi * px
    d = np.stack([np.sin(phi) * np.sin(theta), np.cos(phi), -np.sin(phi) * np.cos(theta)], -1)
    u, _ = map_coordinate(d)
    reads = map_reads(u, uv, alpha, *fusion)
    q_left, q_right = reads.q_left, reads.q_right
    if TEXTURES == 2:
        pictures = [(textures[0], np.stack([2 * q_left[..., 0], q_left[..., 1]], -1)),
                    (textures[1], np.stack([2 * (q_right[..., 0] - 0.5), q_right[..., 1]], -1))]
    else:
        pictures = [(textures[0], q_left), (textures[0], q_right)]
    c1, c2 = (box_sampling(t, c, box) for t, c in pictures)
    # Reads that a small error moves far: where the map's four lens positions lie more than 16
    # texels apart (the map leaves the lens there), or where half a texel changes the colour by
    # more than 16 levels (a picture without smooth content, outside the lens's circle).
    spread = bilinear_by_hand(uv, reads.at, map_size, spread=True)
    steep = []
    for k, ((t, c), colour) in enumerate(zip(pictures, (c1, c2))):
        size = np.array([t.shape[1], t.shape[0]])
        half = 0.5 / size
        moved = [box_sampling(t, c + np.array(step) * half, box)[..., :3] for step in
                 ((1, 0), (-1, 0), (0, 1), (0, -1))]
        jump = np.max([np.abs(m - colour[..., :3]).max(-1) for m in moved], 0) * 255 > 16
        # Two pictures hold a lens each, over half the map's u.
        apart = (spread[..., 2 * k:2 * k + 2] * size * [TEXTURES, 1]).max(-1)
        steep.append(jump | (apart > 16))
    c1, c2, a, total = blend(c1[..., :3], c2[..., :3], reads, fisheye, fish_size)
    return dict(c1=c1, c2=c2, a=a, total=total, lat=np.pi / 2 - np.pi * (1 - py),
                steep=steep)


def main(args):
    directory = args[0]
    r = evaluate(directory, args[1:])
    c1, c2, a = r["c1"], r["c2"], r["a"]
    (c2 * (1 - a) + c1 * a).astype("<f4").tofile(f"{directory}/expected.f32")
    np.concatenate([c1, c2, a], -1).astype("<f4").tofile(f"{directory}/lenses.f32")
    # Points to compare: away from the poles, where the longitude is ill-conditioned; where the
    # two lens weights do not both nearly vanish, which makes the blend a ratio of small numbers;
    # and where no lens that counts reads at an ill-conditioned place.
    a = a[..., 0]
    steep_left, steep_right = r["steep"]
    compare = ((np.abs(r["lat"]) < np.radians(75)) & (r["total"] > 0.05)
               & ~((a > 0.001) & steep_left) & ~((a < 0.999) & steep_right))
    compare.astype(np.uint8).tofile(f"{directory}/compare.u8")


if __name__ == "__main__":
    main(sys.argv[1:])
