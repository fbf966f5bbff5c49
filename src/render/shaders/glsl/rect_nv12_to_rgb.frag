// Rectangle textures: coordinates in luma texels, chroma at half resolution.
in vec2 v_texcoord;

void main() {
  vec2 uv = texture(uvTexture, 0.5 * v_texcoord).xy;
  vec4 yuv = vec4(texture(yTexture, v_texcoord).x, uv.x - 0.50196, uv.y - 0.50196, 1.0);
  vec4 rgb = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]) * yuv;
  fragColor = vec4(clamp(rgb.rgb, 0.0, 1.0), 1.0);
}
