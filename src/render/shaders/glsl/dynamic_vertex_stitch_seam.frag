// The weight of lens 0 at a fragment of the stitch plane: from 1 at 90 - B/2 degrees off lens 0's
// axis (-z of the seam frame) to 0 at 90 + B/2 along the seam's S-curve (SeamCurve), the band B
// narrowing towards the bottom pole when `taper` is set.
in vec4 v_pos;
in float v_alpha;
in vec2 v_texcoord1;
in vec2 v_texcoord2;

float lensZeroWeight(bool taper) {
  float band = FSParam[0].z;
  float psi = atan(length(v_pos.yx), -v_pos.z);
  if (taper && v_pos.y < 0.0) {
    float down = -v_pos.y;
    band = clamp((1.0 - down * down * down * down) * FSParam[0].z, min(5.0, FSParam[0].z),
                 FSParam[0].z);
  }
  return SeamCurve(((90.0 - SeamDegrees(psi)) + band / 2.0) / band);
}

// Lens 0's coordinate, mirrored within the left half when its picture is stored mirrored.
vec2 lensZeroCoord() {
  vec2 c = v_texcoord1;
  if (FSParam[0].x > 0.0) c.x = 0.5 - c.x;
  return c;
}
