// No clamping; alpha comes from the matrix's last row.
in vec2 v_texcoord;

void main() {
  float offset = FSParam[4].x;
  vec2 uv = texture(uvTexture, v_texcoord).xy;
  vec4 yuv = vec4(texture(yTexture, v_texcoord).x, uv.x - offset, uv.y - offset, 1.0);
  fragColor = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * yuv;
}
