// One lens; directions outside its cone (polar angles from +z, FSParam x to y) are black.
in vec2 v_texcoord;
in vec3 v_position;

void main() {
  float theta = atan(length(v_position.xy), v_position.z);
  if (theta > FSParam[0].y || theta < FSParam[0].x) {
    fragColor = vec4(0.0, 0.0, 0.0, 1.0);
  } else {
    fragColor = imageColor_samplerImage(v_texcoord);
  }
}
