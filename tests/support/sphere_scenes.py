"""Scenes on the unit sphere and the axis rotations of the lens conventions, for the scripts that
draw fisheye pictures and their panoramas by an independent projection.

Rotations are right-handed, of angles in degrees; a scene maps unit directions (..., 3) to colours.
"""
import numpy as np


def rx(a):
    c, s = np.cos(np.radians(a)), np.sin(np.radians(a))
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def ry(a):
    c, s = np.cos(np.radians(a)), np.sin(np.radians(a))
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rz(a):
    c, s = np.cos(np.radians(a)), np.sin(np.radians(a))
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def wave_scene(seed, waves=16, top_frequency=24.0, amplitude=105.0):
    """Per channel a sum of plane waves through the sphere about 128, of spatial frequency at most
    `top_frequency` per radius, with directions, phases and signs drawn from the seed: band-limited,
    but with detail everywhere."""
    rng = np.random.default_rng(seed)
    channels = []
    for _ in range(3):
        k = rng.normal(size=(waves, 3))
        k *= (rng.uniform(2.0, top_frequency, waves) / np.linalg.norm(k, axis=1))[:, None]
        phase = rng.uniform(0, 2 * np.pi, waves)
        weight = rng.choice([-1.0, 1.0], waves) * amplitude / waves
        channels.append((k, phase, weight))

    def scene(d):
        out = []
        for k, phase, weight in channels:
            out.append(128 + np.cos(d @ k.T + phase) @ weight)
        return np.stack(out, axis=-1)

    return scene
