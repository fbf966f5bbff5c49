#version 450
// values = values * scale + x + 1000 * y, over a grid.

layout(local_size_x_id = 1, local_size_y_id = 2, local_size_z_id = 3) in;

layout(binding = 0) buffer Grid { int values[]; };
layout(push_constant) uniform Parameters {
  ivec2 size;
  int scale;
};

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, size))) return;
  const int i = p.y * size.x + p.x;
  values[i] = values[i] * scale + p.x + 1000 * p.y;
}
