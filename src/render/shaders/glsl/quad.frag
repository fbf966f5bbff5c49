in vec2 v_texcoord;

void main() {
  vec4 colour = texture(tex, v_texcoord);
  fragColor = FSParam[0].x == 1.0 ? colour.bgra : colour;
}
