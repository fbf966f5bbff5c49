in vec4 v_position;

const float kPi = 3.1415927;

void main() {
  float alphaU = atan(v_position.x, v_position.y);
  float alphaV = atan(v_position.z, v_position.y);
  if (alphaU < 0.0) alphaU += 2.0 * kPi;
  if (alphaV < 0.0) alphaV += 2.0 * kPi;
  float u = (-1.0 / FSParam[0].x) * alphaU + 0.5 + kPi / FSParam[0].x;
  float v = (-1.0 / FSParam[0].y) * alphaV + 0.5 + kPi / FSParam[0].y;
  // A sticker without width or height covers nothing; its spans would divide into NaN reads.
  if (FSParam[0].x == 0.0 || FSParam[0].y == 0.0 || u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0) {
    fragColor = vec4(1.0, 1.0, 1.0, 0.0);
  } else {
    fragColor = texture(tex, vec2(u, v));
  }
}
