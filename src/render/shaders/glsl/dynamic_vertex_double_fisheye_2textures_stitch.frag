// Each lens in a picture of its own; the coordinates describe the two side by side, so lens 0's u
// is stretched from the left half and lens 1's from the right half.
vec2 leftCoord() {
  vec2 c = lensZeroCoord();
  return vec2(2.0 * c.x, c.y);
}

vec2 rightCoord() { return vec2((v_texcoord2.x - 0.5) * 2.0, v_texcoord2.y); }

void main() {
  if (v_alpha == 1.0) {
    fragColor = imageColor_samplerImage(leftCoord());
  } else if (v_alpha == 0.0) {
    fragColor = imageColor_samplerImageRight(rightCoord());
  } else {
    float a = lensZeroWeight(true);
    fragColor = mix(imageColor_samplerImageRight(rightCoord()),
                    imageColor_samplerImage(leftCoord()), a);
    fragColor.a = 1.0;
  }
}
