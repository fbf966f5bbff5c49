#version 450
// The warp map of one lens, a cell to an invocation: CalmtrackRender2::FillMap and the camera models
// of lens/model/projection.h in single precision. Positions are always normalised.

layout(local_size_x = 16, local_size_y = 16) in;

const float kPi = 3.14159265358979;
const int kReadoutIntervals = 50;
const int kPinholeModel = 2;
const int kOmniModel = 3;
const vec2 kMiss = vec2(-1.0);

// A cell is two texels side by side, x then y.
layout(binding = 0, r32f) uniform writeonly image2D map;

// See map_params.h.
layout(binding = 1, std140) uniform MapParams {
  layout(offset = 0) vec2 principal;
  layout(offset = 8) vec2 focal;
  layout(offset = 16) vec2 image_size;
  layout(offset = 24) vec2 readout_scale;
  layout(offset = 32) vec4 lens_rotation;
  layout(offset = 48) vec4 view_rotation;
  layout(offset = 64) vec4 center_rotation;
  layout(offset = 80) vec2 map_offset;
  layout(offset = 88) float xi;
  layout(offset = 92) int model;
  layout(offset = 96) int readout_along_x;
  layout(offset = 100) float x_sign;
  layout(offset = 104) float max_angle;
  // The members of an array would lie 16 bytes apart.
  layout(offset = 108) float c0;
  layout(offset = 112) float c1;
  layout(offset = 116) float c2;
  layout(offset = 120) float c3;
  layout(offset = 124) float c4;
};

layout(binding = 2, std140) uniform Readout {
  vec4 orientations[kReadoutIntervals + 1];
};

// Quaternions -------------------------------------------------------------------------------------

vec4 Multiply(vec4 a, vec4 b) {
  return vec4(a.w * b.xyz + b.w * a.xyz + cross(a.xyz, b.xyz), a.w * b.w - dot(a.xyz, b.xyz));
}

vec3 Rotate(vec4 q, vec3 v) {
  const vec3 t = 2.0 * cross(q.xyz, v);
  return v + q.w * t + cross(q.xyz, t);
}

vec4 Slerp(vec4 from, vec4 to, float t) {
  const float kCloseCosine = 0.9995;
  float cosine = dot(from, to);
  if (cosine < 0.0) {
    to = -to;
    cosine = -cosine;
  }
  if (cosine > kCloseCosine) return mix(from, to, t);
  const float sine = sqrt(1.0 - cosine * cosine);
  const float angle = atan(sine, cosine);
  return (sin((1.0 - t) * angle) * from + sin(t * angle) * to) / sine;
}

// Camera models: from a ray to a point in focal lengths -------------------------------------------

vec2 Distort(vec2 p) {
  const float r2 = dot(p, p);
  const float radial = r2 * (c0 + r2 * (c1 + r2 * c2));
  const vec2 tangential = vec2(c3, c4);
  return p + p * radial + 2.0 * p.x * p.y * tangential + (r2 + 2.0 * p * p) * tangential.yx;
}

bool ProjectPinhole(vec3 ray, out vec2 point) {
  point = Distort(ray.xy / ray.z);
  return true;
}

bool ProjectOmni(vec3 ray, out vec2 point) {
  const float kCosineSlack = 0.01;
  point = vec2(0.0);
  if (!(dot(ray.xy, ray.xy) > 0.0)) return true;
  const float norm = length(ray);
  if (ray.z / norm < cos(max_angle) - kCosineSlack) return false;
  point = Distort(ray.xy / (ray.z + xi * norm));
  return true;
}

bool ProjectFisheye(vec3 ray, out vec2 point) {
  const float off_axis = length(ray.xy);
  const float theta = atan(off_axis, ray.z);
  const vec2 azimuth = off_axis > 0.0 ? ray.xy / off_axis : vec2(1.0, 0.0);
  point = theta * (c0 + theta * (c1 + theta * (c2 + theta * c3))) * azimuth;
  return theta < max_angle;
}

// The map -----------------------------------------------------------------------------------------

// False outside the field of view, with the pixel (-1, -1) as the position.
bool Project(vec3 direction, vec4 view_to_lens, out vec2 position) {
  const vec3 ray = Rotate(view_to_lens, direction);
  vec2 point;
  const bool seen = model == kPinholeModel ? ProjectPinhole(ray, point)
                    : model == kOmniModel  ? ProjectOmni(ray, point)
                                           : ProjectFisheye(ray, point);
  const vec2 pixel = seen ? principal + point * focal * vec2(x_sign, 1.0) : kMiss;
  position = pixel / (image_size - 1.0);
  return seen;
}

vec4 OrientationAt(vec2 position) {
  const vec2 fractions = position * readout_scale;
  const float place = kReadoutIntervals * (readout_along_x != 0 ? fractions.x : fractions.y);
  if (!(place >= 0.0)) return orientations[0];
  if (place >= kReadoutIntervals) return orientations[kReadoutIntervals];
  const int k = int(place);
  return Slerp(orientations[k], orientations[k + 1], place - k);
}

// Projects again, with the rotation of the moment at which `position` was read.
bool Reproject(vec3 direction, inout vec2 position) {
  const vec4 rotation = Multiply(Multiply(lens_rotation, OrientationAt(position)), view_rotation);
  return Project(direction, rotation, position);
}

vec2 CellOf(vec3 direction) {
  const int kMaxPasses = 4;
  // In normalised units, so the first pass settles whatever is near the picture.
  const float kSettled = 4.0;

  vec2 position;
  if (!Project(direction, center_rotation, position)) return kMiss;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const vec2 before = position;
    Reproject(direction, position);
    if (distance(position, before) < kSettled) break;
  }
  return Reproject(direction, position) ? position + map_offset : kMiss;
}

void main() {
  const ivec2 node = ivec2(gl_GlobalInvocationID.xy);
  const ivec2 size = imageSize(map) / ivec2(2, 1);
  if (any(greaterThanEqual(node, size))) return;

  const float longitude = 2.0 * kPi - 2 * node.x * kPi / size.x;
  const float latitude = kPi / 2.0 - node.y * kPi / (size.y - 1);
  const vec2 cell = CellOf(vec3(cos(latitude) * vec2(cos(longitude), sin(longitude)), sin(latitude)));
  imageStore(map, ivec2(2 * node.x, node.y), vec4(cell.x));
  imageStore(map, ivec2(2 * node.x + 1, node.y), vec4(cell.y));
}
