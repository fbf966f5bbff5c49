// Resamples the frame through a fixed compression warp, interpolating by hand so that the four
// taps follow the warp.
in vec2 v_texcoord;

const float kPi = 3.14159274;
const float kA1 = 0.0659716576;
const float kB1 = 0.0782371908;
const float kB2 = 0.05808549;

vec2 Warp(vec2 p) {
  float x = 2.0 * p.x - 1.0;
  float y = 2.0 * p.y - 1.0;
  return vec2(p.x + 0.5 * kA1 * sin(kPi * x),
              p.y + 0.5 * y * (y + 1.0) * (y - 1.0) * (kB1 * x * x + kB2));
}

vec4 Tap(vec2 p) {
  float flip = FSParams[0].z;
  return texture(tex, vec2(p.x, (1.0 - 2.0 * flip) * p.y + flip));
}

void main() {
  vec2 size = FSParams[0].xy;
  vec2 texel = 1.0 / size;
  vec2 c = v_texcoord;
  vec2 w = Warp(c);
  vec2 centre = w * size;
  vec2 d10 = Warp(c + vec2(texel.x, 0.0)) - w;
  vec2 d01 = Warp(c + vec2(0.0, texel.y)) - w;
  vec2 d11 = Warp(c + texel) - w;
  vec2 fr = fract(centre);
  vec2 i = centre - fr;
  vec2 weight = fr - 0.5;
  if (fr.x < 0.5) {
    i.x -= 1.0;
    weight.x = 0.5 + fr.x;
  }
  if (fr.y < 0.5) {
    i.y -= 1.0;
    weight.y = 0.5 + fr.y;
  }
  vec2 q = (i + 0.5) * texel;
  vec4 q00 = Tap(q);
  vec4 q10 = Tap(q + d10);
  vec4 q01 = Tap(q + d01);
  vec4 q11 = Tap(q + d11);
  fragColor = mix(mix(q00, q10, weight.x), mix(q01, q11, weight.x), weight.y);
}
