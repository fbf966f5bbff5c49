// The fisheye lens curve as the stitch planes' vertex stages use it: a direction in a lens's
// frame (z along its axis) to a coordinate of the lens picture, the polar angle held at the rim.
// The curve's coefficients are a0..a3 in `coefficients` and a4 in `a4`; angles are degrees.
float lensCurve(vec4 coefficients, float a4, float a) {
  float a2 = a * a;
  return coefficients.x + coefficients.y * a + coefficients.z * a2 + coefficients.w * a2 * a +
         a4 * a2 * a2;
}

// `lens` holds the picture's centre x, centre y and the image circle's radius, in pixels.
vec2 calTex(vec3 p, vec4 coefficients, float a4, float halfFov, vec2 size, vec3 lens) {
  float phi = degrees(atan(length(p.xy), p.z));
  if (!(phi < halfFov)) phi = halfFov;
  float theta = atan(p.y, p.x);
  float r = lensCurve(coefficients, a4, phi) / lensCurve(coefficients, a4, halfFov) * lens.z;
  return vec2((r * cos(theta) + lens.x) / size.x, (r * sin(theta) + lens.y) / size.y);
}

mat4 vsMatrix(int first) {
  return mat4(VSParam[first], VSParam[first + 1], VSParam[first + 2], VSParam[first + 3]);
}

const float kPi = 3.1415927;

// The direction that the equirectangular coordinate (u, v) names: polar angle pi (1 - v) from +y,
// longitude `theta`.
vec3 equirectDirection(float theta, float v) {
  float phi = kPi * (1.0 - v);
  return vec3(-sin(phi) * sin(theta), cos(phi), sin(phi) * cos(theta));
}
