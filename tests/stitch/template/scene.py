# Renders a smooth analytic scene on the sphere into a dual-fisheye picture through the lens
# polynomial, and the same scene as an equirectangular panorama, for the template blender tests.
#
# argv: out_dir frame_w frame_h fov c0 c1 c2 c3 c4 pano_w pano_h map_w map_h turned_lens
#       then per lens: cx cy radius first second third, and optionally a seed: the scene is then a
#       sum of plane waves through the sphere of spatial frequency at most 24 per radius, with
#       directions, phases and signs drawn from the seed (band-limited, but with detail everywhere).
# Writes fisheye.raw (frame_h x frame_w x 3 uint8) and pano.raw (pano_h x pano_w x 3 float64).
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from sphere_scenes import rx, ry, rz, wave_scene  # noqa: E402

args = sys.argv[1:]
out_dir = args[0]
frame_w, frame_h = int(args[1]), int(args[2])
fov = float(args[3])
curve = np.array([float(v) for v in args[4:9]])
pano_w, pano_h, map_w, map_h = (int(v) for v in args[9:13])
turned = int(args[13])
lenses = [[float(v) for v in args[14 + 6 * i:20 + 6 * i]] for i in range(2)]
seed = int(args[26]) if len(args) > 26 else None


def smooth_scene(d):
    x, y, z = d[..., 0], d[..., 1], d[..., 2]
    return np.stack([128 + 90 * x, 128 + 80 * z, 128 + 50 * (3 * x * x * y - y ** 3) + 30 * y],
                    axis=-1)


scene = smooth_scene if seed is None else wave_scene(seed)


def curve_at(deg):
    return np.polynomial.polynomial.polyval(deg, curve)


fisheye = np.zeros((frame_h, frame_w, 3))
half_fov = fov / 2
table_deg = np.linspace(0, half_fov, 20001)
for i, (cx, cy, radius, first, second, third) in enumerate(lenses):
    r = ry(second + 90) @ rz(first) @ rx(third)
    if i == turned:
        r = r @ rz(180)
    scale = radius / curve_at(half_fov)
    jj, ii = np.mgrid[0:frame_h, 0:frame_w].astype(float)
    dx, dy = ii - cx, jj - cy
    rho = np.hypot(dx, dy)
    inside = rho <= radius
    theta = np.radians(np.interp(rho, curve_at(table_deg) * scale, table_deg))
    safe = np.where(rho > 0, rho, 1)
    ray = np.stack([np.sin(theta) * dx / safe, np.sin(theta) * dy / safe, np.cos(theta)], axis=-1)
    d = ray @ r  # r^T applied to each ray
    fisheye[inside] = scene(d)[inside]

rows, cols = np.mgrid[0:pano_h, 0:pano_w].astype(float)
x = cols * (map_w / pano_w)
y = rows * ((map_h - 1) / (pano_h - 1))
theta = y * np.pi / (map_h - 1)
phi = 2 * np.pi - x * 2 * np.pi / map_w
d = np.stack([np.cos(phi) * np.sin(theta), np.sin(phi) * np.sin(theta), np.cos(theta)], axis=-1)

np.clip(np.rint(fisheye), 0, 255).astype(np.uint8).tofile(out_dir + "/fisheye.raw")
scene(d).astype(np.float64).tofile(out_dir + "/pano.raw")
