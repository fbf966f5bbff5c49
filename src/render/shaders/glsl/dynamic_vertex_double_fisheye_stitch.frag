// Both lenses side by side in one picture.
void main() {
  vec4 colour;
  if (v_alpha == 1.0) {
    colour = imageColor_samplerImage(lensZeroCoord());
  } else if (v_alpha == 0.0) {
    colour = imageColor_samplerImage(v_texcoord2);
  } else {
    float a = lensZeroWeight(FSParam[0].y > 0.0);
    colour = mix(imageColor_samplerImage(v_texcoord2), imageColor_samplerImage(lensZeroCoord()), a);
  }
  fragColor = vec4(colour.rgb, 1.0);
}
