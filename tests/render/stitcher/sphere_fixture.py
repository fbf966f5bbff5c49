"""A textured analytic sphere seen by two fisheye lenses, and how well maps put it back together.

  sphere_fixture.py render LENSES OUT_DIR [TURN_DEG [PARALLAX_DEG [RATE_DEG_S SWEEP_S]]]
      writes lens0.u8 and lens1.u8, each lens's picture as 8-bit grey rows
  sphere_fixture.py score LENSES DIR MAP_ROWS MAP_COLS [TURN_DEG]
      reads left.f32, right.f32 (x, y pairs) and alpha.f32 from DIR, resamples the pictures through
      them and prints the PSNR against the true panorama, poles excluded
  sphere_fixture.py seam LENSES DIR MAP_ROWS MAP_COLS
      prints the mean absolute difference between the two lenses' resampled pictures where the
      alpha blends them, poles excluded
  sphere_fixture.py fused LENSES DIR MAP_ROWS MAP_COLS CHANNEL GAIN
      the same maps and, from fusion_left.f32 and fusion_right.f32, colour scales s of red, green
      and blue per panorama pixel (four floats, the fourth unused); the right lens's CHANNEL is
      its picture times GAIN. Prints per channel the mean absolute seam difference before and
      after each lens's value c (0 to 1) becomes clamp((c + 1) s - 1), then the largest |s - 1|

LENSES holds one line per lens: the 3 x 3 body-to-lens rotation row by row, cx, cy, fx, fy, the
four radius polynomial coefficients, width and height. A lens sees a body direction d at
  ray = R d,  theta = acos(ray_z),  r = k0 theta + k1 theta^2 + k2 theta^3 + k3 theta^4,
  pixel = (cx + fx r cos phi, cy + fy r sin phi),  phi = atan2(ray_y, ray_x).
Map entries are positions normalised so that a lens's last pixel is 1; the left lens's lie in
x [0, 0.5] and the right lens's in [0.5, 1] of one side-by-side picture.

The panorama grid: row r has latitude pi/2 - r pi / (rows - 1), column c the angle
pi - 2 pi c / cols, and the direction (cos lat cos a, cos lat sin a, sin lat) turned half about z.
TURN_DEG turns the world about the body's z axis before the lenses see it; PARALLAX_DEG moves what
the right lens sees by that much more, as a near object does. With RATE_DEG_S the world keeps
turning while the rows are read, top to bottom over SWEEP_S seconds, and TURN_DEG holds in the
middle of that readout.
"""
import sys

import numpy as np
from scipy import ndimage


def texture(d):
    x, y, z = d[..., 0], d[..., 1], d[..., 2]
    v = (128 + 45 * np.sin(12 * x + 6 * y) * np.cos(9 * z) + 30 * np.sin(15 * y - 6 * z + 1)
         + 20 * np.cos(18 * x * z + 9 * y))
    return np.clip(v, 0, 255)


def rz(deg):
    a = np.radians(deg)
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def read_lenses(path):
    lenses = []
    for line in open(path):
        v = [float(t) for t in line.split()]
        if not v:
            continue
        lenses.append(dict(R=np.array(v[0:9]).reshape(3, 3), cx=v[9], cy=v[10], fx=v[11],
                           fy=v[12], k=np.array(v[13:17]), w=int(v[17]), h=int(v[18])))
    return lenses


def theta_of_radius(k, r):
    t = r / k[0]
    for _ in range(30):
        f = k[0] * t + k[1] * t ** 2 + k[2] * t ** 3 + k[3] * t ** 4 - r
        df = k[0] + 2 * k[1] * t + 3 * k[2] * t ** 2 + 4 * k[3] * t ** 3
        t = t - f / df
    return t


def render(lens, turn_deg, rate=0.0, sweep=0.0):
    ys, xs = np.mgrid[0:lens['h'], 0:lens['w']].astype(np.float64)
    dx = (xs - lens['cx']) / lens['fx']
    dy = (ys - lens['cy']) / lens['fy']
    r = np.hypot(dx, dy)
    theta = theta_of_radius(lens['k'], r)
    phi = np.arctan2(dy, dx)
    ray = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)], -1)
    body = ray @ lens['R']  # R^T ray, row by row
    # The world direction that lies along body when the row is read.
    read = turn_deg + rate * sweep * (ys / (lens['h'] - 1) - 0.5)
    a = np.radians(read)
    c, s = np.cos(a), np.sin(a)
    world = np.stack([c * body[..., 0] - s * body[..., 1], s * body[..., 0] + c * body[..., 1],
                      body[..., 2]], -1)
    image = texture(world)
    image[theta > np.radians(105)] = 0
    return np.round(image).astype(np.uint8)


def grid_directions(rows, cols):
    lat = np.pi / 2 - np.arange(rows) * np.pi / (rows - 1)
    a = np.pi - 2 * np.pi * np.arange(cols) / cols
    lat, a = np.meshgrid(lat, a, indexing='ij')
    d = np.stack([np.cos(lat) * np.cos(a), np.cos(lat) * np.sin(a), np.sin(lat)], -1)
    return d @ rz(180).T, lat


def sample(image, x, y):
    return ndimage.map_coordinates(image.astype(np.float64), [y, x], order=1, mode='nearest')


def main(args):
    lenses = read_lenses(args[1])
    if args[0] == 'render':
        turn = float(args[3]) if len(args) > 3 else 0.0
        parallax = float(args[4]) if len(args) > 4 else 0.0
        rate = float(args[5]) if len(args) > 5 else 0.0
        sweep = float(args[6]) if len(args) > 6 else 0.0
        for i, lens in enumerate(lenses):
            extra = parallax if i == 1 else 0.0
            render(lens, turn + extra, rate, sweep).tofile('%s/lens%d.u8' % (args[2], i))
        return
    directory, rows, cols = args[2], int(args[3]), int(args[4])
    turn = float(args[5]) if len(args) > 5 else 0.0
    left = np.fromfile(directory + '/left.f32', np.float32).reshape(rows, cols, 2)
    right = np.fromfile(directory + '/right.f32', np.float32).reshape(rows, cols, 2)
    alpha = np.fromfile(directory + '/alpha.f32', np.float32).reshape(rows, cols)
    images = [np.fromfile('%s/lens%d.u8' % (directory, i), np.uint8).reshape(l['h'], l['w'])
              for i, l in enumerate(lenses)]
    w, h = lenses[0]['w'], lenses[0]['h']
    a = sample(images[0], 2 * left[..., 0] * (w - 1), left[..., 1] * (h - 1))
    b = sample(images[1], (2 * right[..., 0] - 1) * (w - 1), right[..., 1] * (h - 1))
    d, lat = grid_directions(rows, cols)
    zone = (alpha > 0.02) & (alpha < 0.98) & (np.abs(lat) < np.radians(75))
    if args[0] == 'seam':
        print('%.4f' % np.mean(np.abs(a[zone] - b[zone])))
        return
    if args[0] == 'fused':
        channel, gain = int(args[5]), float(args[6])
        darker = sample(np.clip(np.round(images[1] * gain), 0, 255),
                        (2 * right[..., 0] - 1) * (w - 1), right[..., 1] * (h - 1))
        scales = [np.fromfile('%s/fusion_%s.f32' % (directory, side), np.float32)
                  .reshape(rows, cols, 4)[..., :3] for side in ('left', 'right')]
        out = []
        for ch in range(3):
            bc = darker if ch == channel else b
            fa = np.clip((a / 255 + 1) * scales[0][..., ch] - 1, 0, 1) * 255
            fb = np.clip((bc / 255 + 1) * scales[1][..., ch] - 1, 0, 1) * 255
            out += [np.mean(np.abs(a - bc)[zone]), np.mean(np.abs(fa - fb)[zone])]
        out.append(max(np.abs(s - 1).max() for s in scales))
        print(' '.join('%.5f' % v for v in out))
        return
    pano = alpha * a + (1 - alpha) * b
    truth = texture(d @ rz(turn).T)
    keep = np.abs(lat) < np.radians(75)
    mse = np.mean((pano[keep] - truth[keep]) ** 2)
    print('%.3f' % (10 * np.log10(255.0 ** 2 / max(mse, 1e-12))))


if __name__ == '__main__':
    main(sys.argv[1:])
