// Resamples the frame at the source positions that a lookup texture holds.
in vec2 v_texcoord;

void main() {
  vec2 c = v_texcoord;
  if (FSParams[1].x > 0.0) {
    vec2 size = FSParams[0].xy;
    vec2 m = c * (size - 1.0) / size + 0.5 / size;
    m.y = 1.0 - m.y;
    vec2 p = tex2DBiLinear(uvReMapTexture, m, size).xy / FSParams[0].zw;
    p.y = 1.0 - p.y;
    c = p;
  }
  fragColor = imageColor_samplerImage(c);
}
