#version 450
// Copies an image texel for texel. The sampler must use unnormalised coordinates.

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0) uniform texture2D inputImage;
layout(binding = 1) uniform sampler samp;
layout(binding = 2, rgba8) uniform writeonly image2D outputImage;

void main() {
  const ivec2 position = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(position, imageSize(outputImage)))) return;
  imageStore(outputImage, position, textureLod(sampler2D(inputImage, samp), vec2(position), 0.0));
}
