// The numpy helpers that the view-path tests' models share, prepended to each model's script: a
// unit vector, the slerp of two unit vectors and the look-at frame, as the filters compute them.
#pragma once

namespace tvq::testing {

inline constexpr char kVectorModel[] = R"(
def normalised(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v
def slerp_vector(a, b, t):
    c = a @ b
    if c > 0.9995:
        return (1 - t) * a + t * b
    angle = np.arctan2(np.sqrt(1 - c * c), c)
    return (np.sin((1 - t) * angle) * a + np.sin(t * angle) * b) / np.sin(angle)
def look_at(forward, up):
    f = normalised(-forward)
    side = np.cross(up, f)
    if np.linalg.norm(side) <= 2.0**-52:
        side = np.cross(up + np.array([1e-6, 0, 0]), f)
    side = normalised(side)
    return np.column_stack([f, side, normalised(np.cross(f, side))])
)";

}  // namespace tvq::testing
