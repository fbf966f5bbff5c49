# A sticker picture with dark dots, and where its dots must land when the sticker is drawn.
#
#   picture OUT S            S x S RGBA bytes, top row first: a light picture with dots at DOTS (u across, v down
#                            from the top row), placed so that no mirror maps them onto each other.
#   plane IN W H SIZE ANGLE MIRROR ARC LX LY LZ T...   a W x H flat equirectangular picture (rows
#                            bottom first) holding the sticker of angular SIZE at location L, spun
#                            by ANGLE, under the panorama rotation T (16 numbers, column-major).
#   sphere IN W H FOV SIZE ANGLE MIRROR ARC LX LY LZ RADIUS YAW PITCH N...   a W x H view of
#                            vertical field of view FOV from the centre, turned by YAW about y,
#                            then PITCH about x (degrees), of the sphere sticker under the node
#                            matrix N (16 numbers, column-major).
# The measures print "dot INDEX ERROR_PIXELS" for each dot, from the centroid of its darkness.
#
# The sticker is built around the nadir (0, -1, 0). ARC 1 turns the nadir onto L by the shortest
# rotation, ARC 0 by pitch and then yaw, keeping the sticker upright; then it spins about its own
# axis. Directions of the flat picture: polar angle pi t from +y at t = 1 - v, longitude 2 pi u.
import sys

import numpy as np

DOTS = [(0.25, 0.25), (0.5, 0.3), (0.75, 0.2), (0.3, 0.7), (0.5, 0.5), (0.8, 0.65), (0.62, 0.8)]
BACKGROUND = np.array([230, 200, 120], float) / 255
SIGMA = 0.02  # of the picture side


def rx(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def ry(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def picture(out, size):
    y, x = (np.mgrid[0:size, 0:size] + 0.5) / size
    dark = np.ones_like(x)
    for u, v in DOTS:
        dark *= 1 - 0.9 * np.exp(-0.5 * ((x - u) ** 2 + (y - v) ** 2) / SIGMA ** 2)
    rgb = BACKGROUND * dark[..., None]
    rgba = np.concatenate([rgb, np.ones(rgb.shape[:2] + (1,))], -1)
    np.round(rgba * 255).astype(np.uint8).tofile(out)


def placement(location, arc):
    l = np.asarray(location, float)
    nadir = np.array([0.0, -1.0, 0.0])
    if arc:
        axis = np.cross(nadir, l)
        s = np.linalg.norm(axis)
        if s < 1e-7:
            return np.eye(3) if l @ nadir > 0 else rx(np.pi)
        k = axis / s
        angle = np.arctan2(s, nadir @ l)
        kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
        return np.eye(3) + np.sin(angle) * kx + (1 - np.cos(angle)) * kx @ kx
    alpha = np.arctan2(np.hypot(l[0], l[2]), -l[1])
    beta = np.arctan2(l[0], -l[2])
    return ry(-beta) @ rx(alpha)


def model(size, angle, mirror, arc, location):
    m = placement(location, arc) @ ry(angle)
    return m @ np.diag([-1.0, 1.0, 1.0]) if mirror else m


def centroid_error(got, sx, sy, wrap=False):
    lum = got.mean(-1)
    x0, y0 = int(sx) - 6, int(sy) - 6
    # The flat picture is a full turn across: windows wrap at its sides.
    columns = np.arange(x0, x0 + 13) % lum.shape[1] if wrap else np.arange(x0, x0 + 13)
    if wrap or (x0 >= 0 and x0 + 13 <= lum.shape[1]):
        window = lum[y0:y0 + 13][:, columns]
    else:
        window = np.zeros((0, 0))
    dark = 1 - window / BACKGROUND.mean()
    weight = np.clip(dark - 0.15, 0, None)
    if window.shape != (13, 13) or weight.sum() <= 0:
        return 1e3
    wy, wx = np.mgrid[0:13, 0:13] + 0.5
    cx = x0 + (weight * wx).sum() / weight.sum()
    cy = y0 + (weight * wy).sum() / weight.sum()
    return np.hypot(cx - sx, cy - sy)


def load(path, w, h):
    return np.fromfile(path, np.uint8).reshape(h, w, 4)[..., :3].astype(float) / 255


def plane(path, w, h, size, angle, mirror, arc, location, transform):
    got = load(path, w, h)
    t_matrix = np.asarray(transform, float).reshape(4, 4).T[:3, :3]
    m = t_matrix @ model(size, angle, mirror, arc, location)
    for index, (u, v) in enumerate(DOTS):
        au = np.pi - (u - 0.5) * size
        av = np.pi - (v - 0.5) * size
        p = np.array([-np.tan(au), -1.0, -np.tan(av)])
        d = m @ (p / np.linalg.norm(p))
        t = np.arccos(np.clip(d[1], -1, 1)) / np.pi
        s = ((np.arctan2(d[2], d[0]) - np.pi / 2) / (2 * np.pi)) % 1
        print("dot", index, centroid_error(got, s * w, (1 - t) * h, wrap=True))


def sphere(path, w, h, fov, size, angle, mirror, arc, location, radius, yaw, pitch, node):
    got = load(path, w, h)
    n_matrix = np.asarray(node, float).reshape(4, 4).T
    m = model(size, angle, False, arc, location)
    turn = ry(np.radians(yaw)) @ rx(np.radians(pitch))
    focal = np.tan(np.radians(fov) / 2)
    for index, (u, v) in enumerate(DOTS):
        # Mirroring reads the picture at 1 - u.
        ut = 1 - u if mirror else u
        a, b = np.sin(ut * size - size / 2), np.sin(v * size - size / 2)
        p = radius * np.array([a, -np.sqrt(max(0.0, 1 - a * a - b * b)), b])
        world = (n_matrix @ np.append(m @ p, 1.0))[:3]
        c = turn.T @ world
        sx = (c[0] / -c[2] / focal * (h / w) + 1) * w / 2
        sy = (c[1] / -c[2] / focal + 1) * h / 2
        print("dot", index, centroid_error(got, sx, sy))


if sys.argv[1] == "picture":
    picture(sys.argv[2], int(sys.argv[3]))
elif sys.argv[1] == "plane":
    a = sys.argv
    plane(a[2], int(a[3]), int(a[4]), float(a[5]), float(a[6]), a[7] == "1", a[8] == "1",
          [float(x) for x in a[9:12]], [float(x) for x in a[12:28]])
else:
    a = sys.argv
    sphere(a[2], int(a[3]), int(a[4]), float(a[5]), float(a[6]), float(a[7]), a[8] == "1",
           a[9] == "1", [float(x) for x in a[10:13]], float(a[13]), float(a[14]), float(a[15]),
           [float(x) for x in a[16:32]])
