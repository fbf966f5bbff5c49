// The image centred in a wider buffer; each side pad repeats the opposite edge of the image, as
// for a panorama that wraps horizontally.
in vec2 v_texcoord;

void main() {
  float padLeft = FSParams[0].x;
  float padRight = FSParams[0].y;
  float total = 1.0 + padLeft + padRight;
  float left = padLeft / total;
  float right = (padLeft + 1.0) / total;
  float c = v_texcoord.x;
  float x = total * c - padLeft + sign(clamp(c, left, right) - c);
  vec4 colour = texture(tex, vec2(x, v_texcoord.y));
  fragColor = FSParams[0].z == 1.0 ? colour.bgra : colour;
}
