// One sticker drawn into a flat equirectangular picture. The grid is mirrored vertically so that
// texture row 0 lies at the top.
out vec4 v_position;

const float kPi = 3.1415927;

void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) *
                vec4(position.x, -position.y, position.z, 1.0);
  float phi = texcoord0.y * kPi;
  float theta = texcoord0.x * 2.0 * kPi + kPi / 2.0;
  vec4 direction = vec4(sin(phi) * cos(theta), cos(phi), sin(phi) * sin(theta), 1.0);
  // In the sticker's own frame its centre is -y.
  v_position = mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * direction;
}
