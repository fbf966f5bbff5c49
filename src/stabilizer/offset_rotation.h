#pragma once

#include <Eigen/Geometry>
#include <string>

namespace tvq {

// Rewrites the lens angles of a calibration offset so that the lens `index` stands at the inverse
// of `orientation` and the others keep their places relative to it. Only complete legacy offsets of
// one, two or six lenses are handled; any other text, a lens it lacks, or an orientation that is
// not finite or has no length gives the text back. Any other orientation counts as its unit form.
std::string RotateOffsetByQuaternion(const std::string& text, int index,
                                     const Eigen::Quaterniond& orientation);

}  // namespace tvq
