#include "lens/model/panini.h"

#include <cmath>

#include "geometry/angles.h"

namespace tvq {

bool ProjectPanini(double lon, double lat, double& x, double& y, double d) {
  constexpr double kMinDepth = 0.001;
  const double depth = std::cos(lon) + d;
  // Written so that a NaN fails too. A latitude past a pole names a direction on the other side,
  // and the poles themselves lie at infinity.
  if (!(d >= 0) || !std::isfinite(d) || !(depth >= kMinDepth) || !(std::abs(lat) < kPi / 2)) {
    return false;
  }
  const double scale = (d + 1) / depth;
  x = std::sin(lon) * scale;
  y = std::tan(lat) * scale;
  return true;
}

bool UnprojectPanini(double& lon, double& lat, double x, double y, double d) {
  if (!(d >= 0) || std::isnan(y)) return false;
  const double k = x * x / ((d + 1) * (d + 1));
  const double discriminant = 1 + k * (1 - d * d);
  if (!(discriminant >= 0)) return false;
  const double cos_lon = (std::sqrt(discriminant) - k * d) / (k + 1);
  const double scale = (cos_lon + d) / (d + 1);
  lon = std::atan2(scale * x, cos_lon);
  lat = std::atan(scale * y);
  return true;
}

}  // namespace tvq
