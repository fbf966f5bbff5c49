# Reference pictures of a smooth analytic sphere with dark markers, for the fisheye objects.
#
#   picture OUT L KIND SWEEP OMEGA   KIND double (two lenses side by side, 2L x L), single (the +z
#                                    lens, L x L) or left (the -z lens alone, L x L); rows are
#                                    exposed over SWEEP ms while the camera turns at OMEGA
#                                    degrees/s about +y; frame time 0.
#   measure IN W H YAW PITCH KIND [ASPECT]
#                                    a W x H view (vertical field of view 90 degrees, aspect ASPECT,
#                                    1 when not given) turned by yaw about y, then pitch about x;
#                                    prints the PSNR over the compared pixels, then one line per
#                                    marker in view: "marker INDEX ERROR_DEGREES NEAR_SEAM"; KIND
#                                    single and left compare only that lens's cone.
#   panini IN W H YAW PITCH D FX FY CX CY   the same view under the Panini projection of distance D,
#                                    focal FX, FY and centre CX, CY (in grid cells); prints
#                                    "marker INDEX ERROR_PIXELS NEAR_SEAM" for the markers in view.
#   equirect IN W H SPAN START KIND  a W x H equirectangular plane over SPAN radians of longitude
#                                    from START (u across, v up: polar angle pi (1 - v)); KIND
#                                    double, single (the +z lens) or left (the -z lens alone).
#                                    Prints as measure does.
#
# Pictures are 8-bit RGBA with the bottom row first, as OpenGL stores them. Sphere directions:
# +y up; lens 0 looks along -z, lens 1 along +z; each lens sees 200 degrees, its radius growing
# with the angle off its axis.
import sys
import numpy as np

SIGMA = np.radians(1.0)
FOV = 200.0
MARKERS = []
for el in (-50, -25, 0, 25, 50):
    for az in range(0, 360, 40):
        a, e = np.radians(az + (el % 20)), np.radians(el)
        MARKERS.append((np.cos(e) * np.sin(a), np.sin(e), np.cos(e) * np.cos(a)))
MARKERS = np.array(MARKERS)


def rx(deg):
    c, s = np.cos(np.radians(deg)), np.sin(np.radians(deg))
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def ry(deg):
    c, s = np.cos(np.radians(deg)), np.sin(np.radians(deg))
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rz(deg):
    c, s = np.cos(np.radians(deg)), np.sin(np.radians(deg))
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


# Sphere direction to lens direction (z along the lens axis, x and y along the picture's u and v).
LENS0 = ry(90) @ rx(90) @ ry(90)
LENS1 = ry(90) @ rz(180) @ rx(90) @ ry(90)


def smooth(d):
    return 0.5 + 0.4 * d


def world(d):
    colour = smooth(d)
    cosines = np.clip(d @ MARKERS.T, -1, 1)
    dark = np.prod(1 - 0.85 * np.exp(-0.5 * (np.arccos(cosines) / SIGMA) ** 2), axis=-1)
    return colour * dark[..., None]


def lens_picture(size, to_lens, times, omega):
    y, x = np.mgrid[0:size, 0:size] + 0.5
    dx, dy = x - size / 2, y - size / 2
    rho = np.hypot(dx, dy) / (size / 2)
    theta = np.radians(rho * FOV / 2)
    az = np.arctan2(dy, dx)
    lens = np.stack([np.sin(theta) * np.cos(az), np.sin(theta) * np.sin(az), np.cos(theta)], -1)
    sphere = lens @ to_lens  # to_lens.T applied to each row vector
    angles = omega * times[:, None] / 1000.0  # degrees, per picture row
    c, s = np.cos(np.radians(angles)), np.sin(np.radians(angles))
    turned = np.stack([c * sphere[..., 0] + s * sphere[..., 2], sphere[..., 1],
                       -s * sphere[..., 0] + c * sphere[..., 2]], -1)
    rgb = world(turned)
    rgb[rho > 1] = 0
    return rgb


def picture(out, size, kind, sweep, omega):
    rows = (np.arange(size) + 0.5) / size
    times = -sweep / 2 + rows * sweep
    if kind == "double":
        rgb = np.concatenate([lens_picture(size, LENS0, times, omega),
                              lens_picture(size, LENS1, times, omega)], axis=1)
    else:
        rgb = lens_picture(size, LENS0 if kind == "left" else LENS1, times, omega)
    rgba = np.concatenate([rgb, np.ones(rgb.shape[:2] + (1,))], -1)
    np.flipud(np.round(np.clip(rgba, 0, 1) * 255)).astype(np.uint8).tofile(out)


def measure(path, w, h, yaw, pitch, kind, aspect=1.0):
    got = np.fromfile(path, np.uint8).reshape(h, w, 4)[..., :3].astype(float) / 255
    turn = ry(yaw) @ rx(pitch)
    py, px = np.mgrid[0:h, 0:w] + 0.5
    cam = np.stack([(2 * px / w - 1) * aspect, 2 * py / h - 1, -np.ones_like(px)], -1)
    rays = cam @ turn.T
    rays /= np.linalg.norm(rays, axis=-1, keepdims=True)
    mask = np.abs(rays[..., 1]) < np.cos(np.radians(5))
    axis = {"single": 1.0, "left": -1.0}.get(kind)
    if axis is not None:
        # Only the lens's cone, short of its rim.
        mask &= np.degrees(np.arccos(np.clip(axis * rays[..., 2], -1, 1))) < FOV / 2 - 2
    want = world(rays)
    mse = np.mean((got[mask] - want[mask]) ** 2)
    print("psnr", 10 * np.log10(1 / max(mse, 1e-12)))
    lum_got = got.mean(-1)
    lum_smooth = smooth(rays).mean(-1)
    focal = 1.0  # tan(45 degrees)
    for index, m in enumerate(MARKERS):
        c = m @ turn  # camera frame
        if c[2] >= 0:
            continue
        sx = (c[0] / -c[2] / (focal * aspect) + 1) * w / 2
        sy = (c[1] / -c[2] / focal + 1) * h / 2
        if not (0.1 * w < sx < 0.9 * w and 0.1 * h < sy < 0.9 * h):
            continue
        if abs(m[1]) > np.cos(np.radians(8)):
            continue
        if axis is not None and np.degrees(np.arccos(axis * m[2])) > FOV / 2 - 6:
            continue
        x0, x1 = int(sx) - 12, int(sx) + 13
        y0, y1 = int(sy) - 12, int(sy) + 13
        dark = 1 - lum_got[y0:y1, x0:x1] / lum_smooth[y0:y1, x0:x1]
        weight = np.clip(dark - 0.15, 0, None)
        if weight.sum() <= 0:
            print("marker", index, 90.0, 0)
            continue
        cy = (weight * py[y0:y1, x0:x1]).sum() / weight.sum()
        cx = (weight * px[y0:y1, x0:x1]).sum() / weight.sum()
        ray = turn @ np.array([(2 * cx / w - 1) * aspect, 2 * cy / h - 1, -1.0])
        ray /= np.linalg.norm(ray)
        error = np.degrees(np.arccos(np.clip(ray @ m, -1, 1)))
        print("marker", index, error, int(abs(m[2]) < 0.1))


def panini(path, w, h, yaw, pitch, d, fx, fy, cx, cy):
    got = np.fromfile(path, np.uint8).reshape(h, w, 4)[..., :3].astype(float) / 255
    lum = got.mean(-1)
    turn = ry(yaw) @ rx(pitch)
    py, px = np.mgrid[0:h, 0:w] + 0.5
    for index, m in enumerate(MARKERS):
        r = m @ turn  # camera frame
        lon = np.arctan2(r[0], -r[2])
        lat = np.arcsin(np.clip(r[1], -1, 1))
        if abs(lon) > np.radians(80) or abs(lat) > np.radians(60):
            continue
        s = abs((d + 1) / (d + np.cos(lon)))
        sx = (fx * np.sin(lon) * s / cx + 1) * w / 2
        sy = (fy * np.tan(lat) * s / cy + 1) * h / 2
        if not (0.1 * w < sx < 0.9 * w and 0.1 * h < sy < 0.9 * h):
            continue
        x0, x1 = int(sx) - 12, int(sx) + 13
        y0, y1 = int(sy) - 12, int(sy) + 13
        window = lum[y0:y1, x0:x1]
        # The background under the marker: a plane through the window's border.
        wy, wx = np.mgrid[0:window.shape[0], 0:window.shape[1]]
        border = (wy == 0) | (wx == 0) | (wy == window.shape[0] - 1) | (wx == window.shape[1] - 1)
        basis = np.stack([np.ones_like(wx), wx, wy], -1).astype(float)
        plane, *_ = np.linalg.lstsq(basis[border], window[border], rcond=None)
        weight = np.clip(basis @ plane - window - 0.05, 0, None)
        if weight.sum() <= 0:
            print("marker", index, 1e3, 0)
            continue
        cy_ = (weight * py[y0:y1, x0:x1]).sum() / weight.sum()
        cx_ = (weight * px[y0:y1, x0:x1]).sum() / weight.sum()
        print("marker", index, np.hypot(cx_ - sx, cy_ - sy), int(abs(m[2]) < 0.1))


def equirect(path, w, h, span, start, kind):
    got = np.fromfile(path, np.uint8).reshape(h, w, 4)[..., :3].astype(float) / 255
    py, px = np.mgrid[0:h, 0:w] + 0.5

    def direction(x, y):
        phi, theta = np.pi * (1 - y / h), span * x / w + start
        return np.stack([-np.sin(phi) * np.sin(theta), np.cos(phi), np.sin(phi) * np.cos(theta)],
                        -1)

    rays = direction(px, py)
    mask = np.abs(rays[..., 1]) < np.cos(np.radians(5))
    axis = {"single": 1.0, "left": -1.0}.get(kind)
    if axis is not None:
        mask &= np.degrees(np.arccos(np.clip(axis * rays[..., 2], -1, 1))) < FOV / 2 - 2
    mse = np.mean((got[mask] - world(rays)[mask]) ** 2)
    print("psnr", 10 * np.log10(1 / max(mse, 1e-12)))
    lum_got = got.mean(-1)
    lum_smooth = smooth(rays).mean(-1)
    full = abs(span - 2 * np.pi) < 1e-3
    for index, m in enumerate(MARKERS):
        if abs(m[1]) > np.cos(np.radians(8)):
            continue
        if axis is not None and np.degrees(np.arccos(axis * m[2])) > FOV / 2 - 6:
            continue
        theta = np.arctan2(-m[0], m[2])
        sx = ((theta - start) % (2 * np.pi)) / span * w
        sy = (1 - np.arccos(m[1]) / np.pi) * h
        if not full and not (12 < sx < w - 12):
            continue
        xs = np.arange(int(sx) - 12, int(sx) + 13)
        ys = np.arange(int(sy) - 12, int(sy) + 13)
        window = np.ix_(ys, xs % w)
        dark = 1 - lum_got[window] / lum_smooth[window]
        weight = np.clip(dark - 0.15, 0, None)
        if weight.sum() <= 0:
            print("marker", index, 90.0, 0)
            continue
        cy = (weight * (ys[:, None] + 0.5)).sum() / weight.sum()
        cx = (weight * (xs[None, :] + 0.5)).sum() / weight.sum()
        error = np.degrees(np.arccos(np.clip(direction(cx, cy) @ m, -1, 1)))
        print("marker", index, error, int(abs(m[2]) < 0.1))


if sys.argv[1] == "picture":
    picture(sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5]), float(sys.argv[6]))
elif sys.argv[1] == "equirect":
    equirect(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]),
             float(sys.argv[6]), sys.argv[7])
elif sys.argv[1] == "panini":
    panini(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), *map(float, sys.argv[5:12]))
else:
    measure(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]),
            float(sys.argv[6]), sys.argv[7], *map(float, sys.argv[8:9]))
