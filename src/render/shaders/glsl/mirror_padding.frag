// The image next to u = 0 and v = 0; the pads beyond mirror it at its far edges.
in vec2 v_texcoord;

void main() {
  vec2 pad = FSParams[0].xy;
  float sx = sign(1.0 / (1.0 + pad.x) - v_texcoord.x);
  float sy = sign(1.0 / (1.0 + pad.y) - v_texcoord.y);
  float x = sx * v_texcoord.x * (1.0 + pad.x) + (1.0 - sx);
  float y = sy * v_texcoord.y * (1.0 + pad.y) + (1.0 - sy);
  vec4 colour = texture(tex, vec2(x, y));
  fragColor = FSParams[0].z == 1.0 ? colour.bgra : colour;
}
