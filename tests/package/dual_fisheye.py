"""A dual-fisheye picture of a known panorama, drawn by a lens model of its own.

The model follows the calibration text of two lenses side by side (the first version): lens i sees
the direction d at the angle a = acos(z) from its axis, z being the third component of R_i d, with
R_i = Ry(aY + 90) Rz(aZ) Rx(aX), and lens 0 turned half a turn more about its axis. Its image lies at
the radius r(a) R / r(fov / 2) from the circle's centre, r being the lens type's polynomial in
degrees; pixel (column j, row i) of the picture is the point (j, i) of the calibration frame scaled
evenly to the picture. The panorama's row r and column c look along the polar angle pi r / (H - 1)
and the longitude 2 pi - 2 pi c / W, about +z.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sphere_scenes import rx, ry, rz, wave_scene  # noqa: E402

# Lens type: full field of view in degrees, then the radius polynomial's coefficients c0 to c4.
LENS_TYPES = {
    41: (200.0, [0.0, 0.02413266, -7.451592e-5, 2.0839511e-6, -1.4573211e-8]),
}


def parse_pair_offset(text):
    fields = text.split("_")
    if len(fields) != 16 or int(fields[0]) != 2:
        raise ValueError("not a two-lens offset of the first version: " + text)
    lenses = [[float(v) for v in fields[1 + 6 * i:7 + 6 * i]] for i in range(2)]
    width, height, code = (int(v) for v in fields[13:16])
    return lenses, (width, height), code & 0xFF


# Strong enough that half a pixel of misplacement costs some 8 dB, and clipped to the bytes that a
# picture holds.
_waves = wave_scene(38, waves=24, top_frequency=24.0, amplitude=490.0)


def scene(d):
    return np.clip(_waves(d), 0, 255)


def render_dual_fisheye(offset, width, height):
    lenses, (frame_w, frame_h), lens_type = parse_pair_offset(offset)
    fov, curve = LENS_TYPES[lens_type]
    radius_at = np.polynomial.polynomial.Polynomial(curve)
    angles = np.linspace(0, fov / 2, 200001)
    jj, ii = np.mgrid[0:height, 0:width].astype(float)
    x, y = ii * frame_w / width, jj * frame_h / height
    picture = np.zeros((height, width, 3))
    for i, (radius, cx, cy, a_z, a_y, a_x) in enumerate(lenses):
        rotation = ry(a_y + 90) @ rz(a_z) @ rx(a_x)
        if i == 0:
            rotation = rotation @ rz(180)
        dx, dy = x - cx, y - cy
        rho = np.hypot(dx, dy)
        inside = rho <= radius
        theta = np.radians(np.interp(rho, radius_at(angles) * radius / radius_at(fov / 2), angles))
        safe = np.where(rho > 0, rho, 1)
        ray = np.stack([np.sin(theta) * dx / safe, np.sin(theta) * dy / safe, np.cos(theta)], -1)
        picture[inside] = scene(ray[inside] @ rotation)  # R^T applied to each ray
    return np.rint(picture).astype(np.uint8)


def panorama_directions(width, height):
    rows, cols = np.mgrid[0:height, 0:width].astype(float)
    polar = rows * np.pi / (height - 1)
    longitude = 2 * np.pi - cols * 2 * np.pi / width
    return np.stack([np.cos(longitude) * np.sin(polar), np.sin(longitude) * np.sin(polar),
                     np.cos(polar)], axis=-1), polar


def psnr_near_equator(ours, degrees=60.0):
    """PSNR of a panorama against the scene, over the rows within `degrees` of the equator."""
    height, width = ours.shape[:2]
    directions, polar = panorama_directions(width, height)
    rows = np.abs(np.degrees(polar[:, 0]) - 90) <= degrees
    error = ours[rows].astype(float) - scene(directions[rows])
    return 10 * np.log10(255.0 ** 2 / np.mean(error ** 2))
