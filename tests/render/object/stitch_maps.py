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

sys.dont_write_bytecode = True
# The program's steps are stitch_program.py's, beside this script.
from stitch_program import (bilinear_by_hand, blend, map_coordinate, map_reads,  # noqa: E402
                            sample_linear)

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
    u, phi = map_coordinate(d)
    pole = np.abs(phi / np.pi - 0.5) > 0.5 - 5 / 180
    if cube:
        # Where the cube's faces meet, a pixel may fall on either face.
        pole |= np.abs(py - 0.5) < 1.5 / OH
        for edge_x in (1 / 3, 2 / 3):
            pole |= np.abs(px - edge_x) < 1.5 / OW
reads = map_reads(u, uv, alpha, left, right)
c1 = sample_linear(picture, reads.q_left)[..., :3] * bilinear_by_hand(gain, reads.q_left, size)
c2 = sample_linear(picture, reads.q_right)[..., :3] * bilinear_by_hand(gain, reads.q_right, size)
c1, c2, a, total = blend(c1, c2, reads, fisheye, fsize)
expected = c2 * (1 - a) + c1 * a
expected.astype("<f4").tofile(f"{directory}/expected.f32")
# Pixels to compare: away from the poles (where the longitude is ill-conditioned) and from where
# both lenses are nearly invalid (where the blend weight is a ratio of small numbers, or jumps to
# the lookup value: at a total of 0.03, lenses 127 levels apart put the blend 4 levels off for a
# weight read a thousandth off). The sphere interpolates its lens coordinates over the mesh, so
# it keeps further away.
edge = (total > 0) & (total < (0.1 if sphere else 0.05))
zero = total == 0
reach = 2 if sphere else 1
for dy in range(-reach, reach + 1):
    for dx in range(-reach, reach + 1):
        edge |= zero & ~np.roll(np.roll(zero, dy, 0), dx, 1)
compare = ~(edge | pole)
compare.astype(np.uint8).tofile(f"{directory}/compare.u8")
print(int((compare & zero).sum()), int((compare & ~zero).sum()))
