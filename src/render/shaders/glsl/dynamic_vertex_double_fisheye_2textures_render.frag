// Each lens from a texture of its own, blended across the seam.
in vec2 v_texcoord0;
in vec2 v_texcoord1;
in vec3 v_seam;

void main() {
  float alpha = LensZeroWeight(v_seam, FSParam[0].x > 0.0, FSParam[0].y);
  vec4 colour0 = imageColor_samplerImage(v_texcoord0);
  vec4 colour1 = imageColor_samplerImageRight(v_texcoord1);
  fragColor = colour1 * (1.0 - alpha) + colour0 * alpha;
  fragColor.a = 1.0;
}
