"""Maps and pictures for the dynamic-stitch objects, and what the stitch programs make of them.

Usage: stitch_maps.py DIR W H MAP_W MAP_H LENS_W LENS_H OUT_W OUT_H plane|cube|sphere
                      [SPHERE DIRECTIONAL STABILISATION]

The three optional rotations, each a quaternion "x,y,z,w", turn the plane's panorama: a direction
d is looked up at Ry(pi) . inverse(SPHERE . DIRECTIONAL . STABILISATION) . d.

Writes into DIR, as packed little-endian rows with row 0 at texture coordinate v = 0:
  frame.u8      both lenses side by side, W x H RGBA bytes
  uv.f32        MAP_W x MAP_H x 4: left u, v and right u, v in frame coordinates, each lens's
                last pixel at 1 of its own half, as the stitcher makes them
  alpha.f32     MAP_W x MAP_H: the left lens's seam weight
  left.f32, right.f32   MAP_W x MAP_H x 4: per-channel fusion scales
  gain.f32      MAP_W x MAP_H: colour gain over the frame
  fisheye.f32   (2 LENS_W) x LENS_H: each lens's validity over its own half
  expected.f32  OUT_W x OUT_H x 3, rows from the bottom: the stitch as the equirectangular plane,
                as the equi-angular cube map (faces 960 wide with 8 more each side), or as the
                sphere seen from its centre along -z, 90 degrees high and wide
  compare.u8    OUT_W x OUT_H: 1 where the expected colour is well-conditioned
"""
import sys

import numpy as np

directory = sys.argv[1]
W, H, MW, MH, LW, LH, OW, OH = (int(a) for a in sys.argv[2:10])
sphere = sys.argv[10] == "sphere"
cube = sys.argv[10] == "cube"
turn = np.diag([-1.0, 1.0, -1.0])  # the half turn about y of an unturned sphere
if len(sys.argv) > 11:
    from scipy.spatial.transform import Rotation

    sphere_q, directional_q, stabilisation_q = (
        Rotation.from_quat([float(v) for v in a.split(",")]) for a in sys.argv[11:14])
    turn = turn @ (sphere_q * directional_q * stabilisation_q).inv().as_matrix()
rng = np.random.default_rng(31)


def smooth(shape, channels, low, high, waves=3):
    """A sum of a few random sinusoids over 0..1, scaled into low..high."""
    y, x = np.meshgrid((np.arange(shape[0]) + 0.5) / shape[0],
                       (np.arange(shape[1]) + 0.5) / shape[1], indexing="ij")
    out = np.zeros(shape + (channels,))
    for c in range(channels):
        f = np.zeros(shape)
        for _ in range(waves):
            kx, ky = rng.integers(1, 4, 2)
            f += np.sin(2 * np.pi * (kx * x + ky * y) + rng.uniform(0, 2 * np.pi))
        f = (f - f.min()) / (f.max() - f.min())
        out[..., c] = low + (high - low) * f
    return out


frame = np.clip(np.rint(smooth((H, W), 4, 0.05, 0.95) * 255), 0, 255).astype(np.uint8)
frame[..., 3] = 255
# Lens coordinates keep off the seam between the halves and off the frame's edges.
uv = smooth((MH, MW), 4, 0.0, 1.0)
uv[..., 0] = 0.03 + 0.44 * uv[..., 0]
uv[..., 2] = 0.53 + 0.44 * uv[..., 2]
uv[..., 1] = 0.03 + 0.94 * uv[..., 1]
uv[..., 3] = 0.03 + 0.94 * uv[..., 3]
alpha = smooth((MH, MW), 1, -0.2, 1.2)[..., 0].clip(0, 1)
left = smooth((MH, MW), 4, 0.8, 1.25)
right = smooth((MH, MW), 4, 0.8, 1.25)
gain = smooth((MH, MW), 1, 0.7, 1.3)[..., 0]
# Zero over part of each half, so that both weights vanish in places.
fisheye = smooth((LH, 2 * LW), 1, -0.4, 1.0)[..., 0].clip(0, 1)

for name, array in [("frame.u8", frame), ("uv.f32", uv), ("alpha.f32", alpha),
                    ("left.f32", left), ("right.f32", right), ("gain.f32", gain),
                    ("fisheye.f32", fisheye)]:
    data = array if array.dtype == np.uint8 else array.astype("<f4")
    data.tofile(f"{directory}/{name}")

# The objects upload the uv map in texture coordinates: a lens position pixel / (size - 1) over
# its own picture (half the frame) becomes the texture coordinate of that pixel's centre.
lens_w, lens_h = W // 2, H
for k in (0, 2):
    side = k // 2
    u = 2 * uv[..., k] - side
    uv[..., k] = ((u * (lens_w - 1) + 0.5) / lens_w + side) / 2
    uv[..., k + 1] = (uv[..., k + 1] * (lens_h - 1) + 0.5) / lens_h

# What the programs compute, in float32 where they do.
f32 = np.float32
uv, alpha, left, right, gain, fisheye = (a.astype(f32) for a in (uv, alpha, left, right, gain,
                                                                  fisheye))
if alpha.ndim == 2:
    alpha, gain, fisheye = alpha[..., None], gain[..., None], fisheye[..., None]
picture = frame.astype(f32) / 255


def bilinear_by_hand(texture, c, size):
    """The manual bilinear lookup of nearest-filtered maps that repeat in u and clamp in v."""
    h, w = texture.shape[:2]
    p = c * size
    f = p - np.floor(p)
    i = p - f
    low = f < 0.5
    i = np.where(low, i - 1, i)
    weight = np.where(low, 0.5 + f, f - 0.5)
    x0 = np.mod(i[..., 0].astype(np.int64), w)
    x1 = np.mod(x0 + 1, w)
    y0 = np.clip(i[..., 1].astype(np.int64), 0, h - 1)
    y1 = np.clip(y0 + 1, 0, h - 1)
    wx, wy = weight[..., 0:1], weight[..., 1:2]
    top = texture[y0, x0] * (1 - wx) + texture[y0, x1] * wx
    bottom = texture[y1, x0] * (1 - wx) + texture[y1, x1] * wx
    return top * (1 - wy) + bottom * wy


def sample_linear(texture, c):
    """GL linear filtering, clamped to the edge, at c after the vertical flip of sphere views."""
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


py, px = np.meshgrid((np.arange(OH) + 0.5) / OH, (np.arange(OW) + 0.5) / OW, indexing="ij")
size = np.array([MW, MH], dtype=np.float64)
fsize = np.array([2 * LW, LH], dtype=np.float64)
if sphere:
    # The mesh point that each view ray meets, and the vertex stage's lookups there.
    ray = np.stack([2 * px - 1, 2 * py - 1, -np.ones_like(px)], -1)
    ray /= np.linalg.norm(ray, axis=-1, keepdims=True)
    t = np.arccos(np.clip(ray[..., 1], -1, 1)) / np.pi
    s = np.mod(np.arctan2(-ray[..., 0], ray[..., 2]) / (2 * np.pi), 1)
    u = np.stack([s + 0.5, t], -1)
    fusion_left = bilinear_by_hand(left, u, size)[..., :3]
    fusion_right = bilinear_by_hand(right, u, size)[..., :3]
    u = np.stack([u[..., 0] + 0.5 / MW, (u[..., 1] * (MH - 1) + 0.5) / MH], -1)
    lenses = bilinear_by_hand(uv, u, size)
    q_left, q_right = lenses[..., 0:2], lenses[..., 2:4]
    a = bilinear_by_hand(alpha, u, size)[..., 0]
    pole = np.abs(t - 0.5) > 0.5 - 5 / 180
else:
    pi = f32(np.pi)
    if cube:
        scale = (960 + 8) / 960
        E = lambda t: np.tan(np.pi / 4 * t * scale)
        one = np.ones_like(px)
        upper = py > 0.5
        third, two_thirds = f32(1 / 3), f32(2 / 3)
        column = np.where(px < third, 0, np.where(px < two_thirds, 1, 2))
        up_y = E(4 * (py - 0.5) - 1)
        up = [np.stack([-one, up_y, E(1 - 6 * px)], -1),
              np.stack([E(6 * px - 3), up_y, -one], -1),
              np.stack([one, up_y, E(6 * px - 5)], -1)]
        low_x = E(4 * py - 1)
        low = [np.stack([low_x, -one, E(6 * px - 1)], -1),
               np.stack([low_x, E(6 * px - 3), one], -1),
               np.stack([low_x, one, E(5 - 6 * px)], -1)]
        d = np.zeros(px.shape + (3,))
        for k in range(3):
            d = np.where((upper & (column == k))[..., None], up[k], d)
            d = np.where((~upper & (column == k))[..., None], low[k], d)
    else:
        phi = pi * (1 - py)
        theta = 2 * pi * px
        d = np.stack([-np.sin(phi) * np.sin(theta), np.cos(phi), np.sin(phi) * np.cos(theta)], -1)
    d = d @ turn.T
    d /= np.linalg.norm(d, axis=-1, keepdims=True)
    phi = np.arccos(np.clip(d[..., 1], -1, 1))
    theta = np.arctan2(-d[..., 0], d[..., 2])
    theta = np.where(theta <= 0, theta + 2 * np.pi, theta)
    u = np.clip(np.stack([theta / (2 * np.pi), phi / np.pi], -1), 0, 1)
    fusion_left = bilinear_by_hand(left, u, size)[..., :3]
    fusion_right = bilinear_by_hand(right, u, size)[..., :3]
    u = np.stack([u[..., 0] + 0.5 / MW, (u[..., 1] * (MH - 1) + 0.5) / MH], -1)
    lenses = bilinear_by_hand(uv, u, size)
    a = bilinear_by_hand(alpha, u, size)[..., 0]
    q_left, q_right = lenses[..., 0:2], lenses[..., 2:4]
    pole = np.abs(phi / np.pi - 0.5) > 0.5 - 5 / 180
    if cube:
        # Where the cube's faces meet, a pixel may fall on either face.
        pole |= np.abs(py - 0.5) < 1.5 / OH
        for edge_x in (1 / 3, 2 / 3):
            pole |= np.abs(px - edge_x) < 1.5 / OW
c1 = sample_linear(picture, q_left)[..., :3]
c2 = sample_linear(picture, q_right)[..., :3]
c1 = c1 * bilinear_by_hand(gain, q_left, size)
c2 = c2 * bilinear_by_hand(gain, q_right, size)
c1 = np.clip((c1 + 1) * fusion_left - 1, 0, 1)
c2 = np.clip((c2 + 1) * fusion_right - 1, 0, 1)
w_left = a * bilinear_by_hand(fisheye, q_left, fsize)[..., 0]
w_right = (1 - a) * bilinear_by_hand(fisheye, q_right, fsize)[..., 0]
some = (w_left > 0) | (w_right > 0)
a = np.where(some, w_left / np.where(some, w_left + w_right, 1), a)[..., None]
expected = c2 * (1 - a) + c1 * a
expected.astype("<f4").tofile(f"{directory}/expected.f32")
# Pixels to compare: away from the poles (where the longitude is ill-conditioned) and from where
# both lenses are nearly invalid (where the blend weight is a ratio of small numbers, or jumps to
# the lookup value: at a total of 0.03, lenses 127 levels apart put the blend 4 levels off for a
# weight read a thousandth off). The sphere interpolates its lens coordinates over the mesh, so
# it keeps further away.
total = w_left + w_right
edge = (total > 0) & (total < (0.1 if sphere else 0.05))
zero = total == 0
reach = 2 if sphere else 1
for dy in range(-reach, reach + 1):
    for dx in range(-reach, reach + 1):
        edge |= zero & ~np.roll(np.roll(zero, dy, 0), dx, 1)
compare = ~(edge | pole)
compare.astype(np.uint8).tofile(f"{directory}/compare.u8")
print(int((compare & zero).sum()), int((compare & ~zero).sum()))
