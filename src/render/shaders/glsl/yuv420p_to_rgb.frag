in vec2 v_texcoord;

void main() {
  float offset = FSParam[4].x;
  vec4 yuv = vec4(texture(yTexture, v_texcoord).x, texture(uTexture, v_texcoord).x - offset,
                  texture(vTexture, v_texcoord).x - offset, 1.0);
  vec4 rgb = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * yuv;
  fragColor = vec4(clamp(rgb.rgb, 0.0, 1.0), 1.0);
}
