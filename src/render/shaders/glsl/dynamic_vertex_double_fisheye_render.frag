// Both lenses from one picture, blended across the seam; with the clip switch a lens whose
// coordinate leaves the picture vertically shows black.
in vec2 v_texcoord0;
in vec2 v_texcoord1;
in vec3 v_seam;

vec4 ClipOutside(vec4 colour, vec2 c) {
  return FSParam[0].y > 0.0 && (c.y < 0.0 || c.y > 1.0) ? vec4(0.0, 0.0, 0.0, 1.0) : colour;
}

void main() {
  float alpha = LensZeroWeight(v_seam, FSParam[0].x > 0.0, FSParam[0].z);
  vec4 colour0 = ClipOutside(imageColor_samplerImage(v_texcoord0), v_texcoord0);
  vec4 colour1 = ClipOutside(imageColor_samplerImage(v_texcoord1), v_texcoord1);
  fragColor = colour1 * (1.0 - alpha) + colour0 * alpha;
  fragColor.a = 1.0;
}
