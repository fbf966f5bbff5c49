// A sphere around the camera; each vertex carries the direction from the centre to it.
out vec3 direction;
out vec2 v_texcoord;

const float kPi = 3.1415927410125732;

void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  float alpha = texcoord0.x * 2.0 * kPi;
  float beta = texcoord0.y * kPi;
  direction = vec3(-sin(beta) * sin(alpha), cos(beta), sin(beta) * cos(alpha));
  v_texcoord = texcoord0;
}
