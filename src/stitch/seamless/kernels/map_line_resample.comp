#version 450
// The belt kernel for belts larger than their maps: the maps are read bilinearly at the belt
// pixel's place in them, and the input positions pass through the transform.

#include "map_line.inc.glsl"

vec2 Transformed(vec2 position) { return (vec4(position, 0.0, 1.0) * transform).xy; }

float Sample(texture2D image, vec2 m) {
  if (!(m.x > 0.0 && m.y > 0.0)) return 0.0;
  vec2 corner, w;
  Corners(m, corner, w);
  const vec2 c = corner + 0.5;
  return w.x * w.y * At(image, Transformed(c)).r +
         (1.0 - w.x) * w.y * At(image, Transformed(c + vec2(1, 0))).r +
         w.x * (1.0 - w.y) * At(image, Transformed(c + vec2(0, 1))).r +
         (1.0 - w.x) * (1.0 - w.y) * At(image, Transformed(c + vec2(1, 1))).r;
}

vec2 MapAt(texture2D map, vec2 corner, vec2 w) {
  const vec2 c = corner + 0.5;
  return w.x * w.y * At(map, c).xy + (1.0 - w.x) * w.y * At(map, c + vec2(1, 0)).xy +
         w.x * (1.0 - w.y) * At(map, c + vec2(0, 1)).xy +
         (1.0 - w.x) * (1.0 - w.y) * At(map, c + vec2(1, 1)).xy;
}

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  const ivec2 belt_size = imageSize(left_belt);
  if (any(greaterThanEqual(p, belt_size))) return;
  const vec2 q = vec2(p) * vec2(textureSize(sampler2D(left_map, nearest), 0)) / vec2(belt_size);
  const vec2 corner = floor(q);
  const vec2 w = 1.0 - (q - corner);
  imageStore(left_belt, p, vec4(Sample(left_input, MapAt(left_map, corner, w))));
  imageStore(right_belt, p, vec4(Sample(right_input, MapAt(right_map, corner, w))));
}
