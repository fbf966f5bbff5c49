// Shared by the belt kernels: the inputs, the maps and the belts, and the bilinear read of an
// input at a normalised map position.

layout(local_size_x_id = 1, local_size_y_id = 2, local_size_z_id = 3) in;

layout(binding = 0) uniform texture2D left_input;
layout(binding = 1) uniform texture2D right_input;
layout(binding = 2) uniform texture2D left_map;
layout(binding = 3) uniform texture2D right_map;
layout(binding = 4) uniform sampler nearest;
layout(binding = 5, r8) uniform writeonly image2D left_belt;
layout(binding = 6, r8) uniform writeonly image2D right_belt;

layout(push_constant) uniform Parameters {
  mat4 transform;
  ivec2 input_size;
};

// Just above 1: a position at the right or lower edge reads the last texel and its clamped
// neighbour.
const float kBelowLast = 1.0000001;

vec4 At(texture2D image, vec2 position) {
  return textureLod(sampler2D(image, nearest), position, 0.0);
}

// The four neighbours of a pixel position and the weights of the first ones.
void Corners(vec2 m, out vec2 corner, out vec2 weight) {
  const vec2 size = vec2(input_size);
  const vec2 p = clamp(m * size, vec2(0.0), size - kBelowLast);
  corner = floor(p);
  weight = 1.0 - (p - corner);
}
