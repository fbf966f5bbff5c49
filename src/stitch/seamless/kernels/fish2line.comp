#version 450
// The fisheye-to-line maps of both lenses: each belt pixel takes its lens's fisheye-to-sphere map,
// read bilinearly at the sphere position of its sphere-to-line map, wrapped around the sphere
// grid. An output holds a two-float map as one float per texel, x at column 2c, y at 2c + 1.

layout(local_size_x_id = 1, local_size_y_id = 2, local_size_z_id = 3) in;

layout(binding = 0) uniform texture2D left_fish2sphere;
layout(binding = 1) uniform texture2D right_fish2sphere;
layout(binding = 2) uniform texture2D left_sphere2line;
layout(binding = 3) uniform texture2D right_sphere2line;
layout(binding = 4) uniform sampler nearest;
layout(binding = 5, r32f) uniform writeonly image2D left_out;
layout(binding = 6, r32f) uniform writeonly image2D right_out;

layout(push_constant) uniform Parameters {
  ivec2 map_size;
};

vec2 Texel(texture2D map, int column, int row) {
  return textureLod(sampler2D(map, nearest), vec2(column, row) + 0.5, 0.0).xy;
}

// Into [0, size) by whole multiples of size.
float Wrap(float v, float size) {
  if (v >= 0.0 && v < size) return v;
  v -= size * floor(v / size);
  return v >= size ? 0.0 : v;
}

vec2 Compose(texture2D sphere2line, texture2D fish2sphere, ivec2 belt) {
  const vec2 size = vec2(map_size);
  const vec2 position = Texel(sphere2line, belt.x, belt.y);
  const float u = Wrap(position.x, size.x);
  const float v = Wrap(position.y, size.y);
  const int x0 = int(u);
  const int y0 = int(v);
  const int x1 = x0 + 1 >= map_size.x ? 0 : x0 + 1;
  const int y1 = y0 + 1 >= map_size.y ? 0 : y0 + 1;
  const float ax = 1.0 - (u - float(x0));
  const float ay = 1.0 - (v - float(y0));
  return ax * ay * Texel(fish2sphere, x0, y0) + (ay - ax * ay) * Texel(fish2sphere, x1, y0) +
         (ax - ax * ay) * Texel(fish2sphere, x0, y1) +
         (1.0 - ax - ay + ax * ay) * Texel(fish2sphere, x1, y1);
}

void main() {
  const ivec2 belt = ivec2(gl_GlobalInvocationID.xy);
  const ivec2 out_size = imageSize(left_out);
  if (belt.x >= out_size.x / 2 || belt.y >= out_size.y) return;

  const vec2 left = Compose(left_sphere2line, left_fish2sphere, belt);
  imageStore(left_out, ivec2(2 * belt.x, belt.y), vec4(left.x));
  imageStore(left_out, ivec2(2 * belt.x + 1, belt.y), vec4(left.y));
  const vec2 right = Compose(right_sphere2line, right_fish2sphere, belt);
  imageStore(right_out, ivec2(2 * belt.x, belt.y), vec4(right.x));
  imageStore(right_out, ivec2(2 * belt.x + 1, belt.y), vec4(right.y));
}
