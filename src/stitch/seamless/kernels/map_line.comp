#version 450
// The belt images of both lenses: each belt pixel reads its lens's input bilinearly at the
// normalised position of its fisheye-to-line map; a position without a source gives 0.

#include "map_line.inc.glsl"

float Sample(texture2D image, vec2 m) {
  if (!(m.x > 0.0 && m.y > 0.0)) return 0.0;
  vec2 corner, w;
  Corners(m, corner, w);
  const vec2 c = corner + 0.5;
  return w.x * w.y * At(image, c).r + (1.0 - w.x) * w.y * At(image, c + vec2(1, 0)).r +
         w.x * (1.0 - w.y) * At(image, c + vec2(0, 1)).r +
         (1.0 - w.x) * (1.0 - w.y) * At(image, c + vec2(1, 1)).r;
}

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(left_belt)))) return;
  const vec2 centre = vec2(p) + 0.5;
  imageStore(left_belt, p, vec4(Sample(left_input, At(left_map, centre).xy)));
  imageStore(right_belt, p, vec4(Sample(right_input, At(right_map, centre).xy)));
}
