// Cube faces of a direction, and where a face point lies in a frame of three by two face cells.
const float kCubePi = 3.1415927410125732;

// Face number and face coordinate of direction d, in the standard or the equi-angular layout; the
// coordinate's v runs downwards in the face.
int cubeFace(vec3 d, bool equiAngular, out vec2 uv) {
  vec3 a = abs(d);
  int major = a.x > a.y ? 0 : 1;
  if (!(a[major] > a.z)) major = 2;
  bool negative = d[major] < 0.0;
  vec2 p;
  if (major == 2) {
    p = d.xy / a.z;
  } else if (major == 0) {
    p = d.zy / a.x;
  } else {
    p = d.xz / a.y;
  }
  int face;
  vec2 q;
  if (!equiAngular) {
    if (major == 2) {
      face = negative ? 0 : 2;
      q = negative ? p : vec2(-p.x, p.y);
    } else if (major == 0) {
      face = negative ? 3 : 1;
      q = negative ? vec2(-p.x, p.y) : p;
    } else {
      face = negative ? 5 : 4;
      q = negative ? vec2(-p.x, p.y) : -p;
    }
    uv = (q + 1.0) / 2.0;
  } else {
    if (major == 2) {
      face = negative ? 1 : 4;
      q = negative ? p : p.yx;
    } else if (major == 0) {
      face = negative ? 0 : 2;
      q = negative ? vec2(-p.x, p.y) : p;
    } else {
      face = negative ? 3 : 5;
      q = negative ? p.yx : vec2(-p.y, p.x);
    }
    uv = (2.0 / kCubePi) * atan(q) + 0.5;
  }
  uv.y = 1.0 - uv.y;
  return face;
}

// Pixel position of a face point: faces 0 to 2 fill the upper row of cells, 3 to 5 the lower.
vec2 facePixel(int face, vec2 uv, float pitch, float size, float offset) {
  return vec2(float(face % 3) * pitch + uv.x * size + offset,
              float(face / 3) * pitch + uv.y * size + offset);
}

// Equirectangular coordinate of a direction: longitude over 2 pi, polar angle over pi.
vec2 equirectOf(vec3 d) {
  float phi = atan(length(d.xz), d.y);
  float theta = atan(-d.x, d.z);
  if (theta <= 0.0) theta += 2.0 * kCubePi;
  return vec2(theta / (2.0 * kCubePi), phi / kCubePi);
}

// The view direction of a place on the equirectangular rectangle, turned by FSParam[0..3].
vec3 planeDirection(vec2 uv) {
  float phi = (1.0 - uv.y) * kCubePi;
  float theta = uv.x * 2.0 * kCubePi;
  vec4 p = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) *
           vec4(-sin(phi) * sin(theta), cos(phi), sin(phi) * cos(theta), 1.0);
  phi = atan(length(p.xz), p.y);
  theta = atan(-p.x, p.z);
  if (theta <= 0.0) theta += 2.0 * kCubePi;
  return vec3(-sin(phi) * sin(theta), cos(phi), sin(phi) * cos(theta));
}
