// Black outside the lens content: polar angles from +z between FSParam[0].x and .y (radians).
in vec4 v_pos;
in vec2 texcoord;

void main() {
  float psi = atan(sqrt(v_pos.x * v_pos.x + v_pos.y * v_pos.y), v_pos.z);
  if (psi > FSParam[0].y || psi < FSParam[0].x) {
    fragColor = vec4(0.0, 0.0, 0.0, 1.0);
  } else {
    fragColor = imageColor_samplerImage(texcoord);
  }
}
