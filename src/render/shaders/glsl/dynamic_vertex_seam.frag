// The weight of lens 0 across the seam between the two lenses. Lens 0 owns the half around -z,
// lens 1 the half around +z; across the seam plane the weight falls along an S-curve from 1 at
// 90 - B/2 degrees off -z to 0 at 90 + B/2, B being the blend angle in degrees.
const float kSeamPi = 3.1415927;

float SeamDegrees(float radians) { return radians / kSeamPi * 180.0; }

float SeamCurve(float x) {
  x = clamp(x, 0.0, 1.0);
  const float lambda = 5.2;
  return x <= 0.5 ? 0.5 * pow(2.0 * x, lambda) : 1.0 - 0.5 * pow(2.0 * (1.0 - x), lambda);
}

float SeamRamp(float phi, float band) {
  float g = (band * 0.5 + 90.0) - phi;
  return g < band ? SeamCurve(g / band) : 1.0;
}

// `e` is the fragment's position in the seam frame; `narrowBottom` narrows the band towards the
// bottom pole, down to 5 degrees.
float LensZeroWeight(vec3 e, bool narrowBottom, float band) {
  float phi = SeamDegrees(atan(length(e.xy), -e.z));
  if (e.y > 0.0) return SeamRamp(phi, band);
  if (narrowBottom) {
    vec3 n = normalize(e);
    float down = n.y * n.y * n.y * n.y;
    float narrowed = clamp((1.0 - down) * band, min(5.0, band), band);
    return SeamRamp(phi, narrowed);
  }
  return SeamRamp(SeamDegrees(abs(atan(e.x, -e.z))), band);
}
