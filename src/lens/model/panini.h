// The general Panini projection between a direction (longitude and latitude in radians, from the
// view's centre) and the plane at distance 1. The centre of projection lies `d` behind that of the
// unit sphere: 0 is rectilinear, 1 the classic Panini. The outputs are written only on success.
#pragma once

namespace tvq {

// False for a negative or infinite `d`, for a direction at or behind the projection's horizon, for
// a latitude at or past a pole, and for a NaN.
bool ProjectPanini(double lon, double lat, double& x, double& y, double d);

// False for a negative `d`, for a point that no direction reaches, and for a NaN.
bool UnprojectPanini(double& lon, double& lat, double x, double y, double d);

}  // namespace tvq
