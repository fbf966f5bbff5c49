#version 450
// Samples the input at the centre of each output texel, in normalised coordinates.

layout(local_size_x_id = 1, local_size_y_id = 2, local_size_z_id = 3) in;

layout(binding = 0) uniform texture2D inputImage;
layout(binding = 1) uniform sampler samp;
layout(binding = 2, rgba8) uniform writeonly image2D outputImage;

void main() {
  const ivec2 position = ivec2(gl_GlobalInvocationID.xy);
  const ivec2 size = imageSize(outputImage);
  if (any(greaterThanEqual(position, size))) return;
  const vec2 centre = (vec2(position) + 0.5) / vec2(size);
  imageStore(outputImage, position, textureLod(sampler2D(inputImage, samp), centre, 0.0));
}
