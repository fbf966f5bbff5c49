// An equirectangular picture of the rotated sphere.
in vec2 v_texcoord;

const float kPi = 3.1415927;

void main() {
  float phi = (1.0 - v_texcoord.y) * kPi;
  float theta = 2.0 * kPi * v_texcoord.x;
  mat4 rotation = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]);
  vec4 p = rotation * vec4(-sin(phi) * sin(theta), cos(phi), sin(phi) * cos(theta), 1.0);
  float phiSource = atan(length(p.xz), p.y);
  float thetaSource = atan(-p.x, p.z);
  if (thetaSource <= 0.0) thetaSource += 2.0 * kPi;
  fragColor = imageColor_samplerImage(vec2(thetaSource / (2.0 * kPi), phiSource / kPi));
}
