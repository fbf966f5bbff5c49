#version 450
// Both belts reduced by area averaging: each output pixel is the mean of the source texels its
// cell covers, the partly covered edge texels weighed by their covered fraction.

layout(local_size_x_id = 1, local_size_y_id = 2, local_size_z_id = 3) in;

layout(binding = 0) uniform texture2D left_source;
layout(binding = 1) uniform texture2D right_source;
layout(binding = 2) uniform sampler nearest;
layout(binding = 3, r8) uniform writeonly image2D left_target;
layout(binding = 4, r8) uniform writeonly image2D right_target;

// Partial weights at or below this are dropped.
const float kNegligible = 0.001;

// The covered cells of one axis: whole ones from `first` to `end`, and the partial ones before and
// at `end`, with their weights (0 when not taken).
struct Span {
  int first;
  int end;
  float before;
  float after;
  float extent;
};

Span Cover(int index, float scale, int size) {
  const float from = float(index) * scale;
  const float to = from + scale;
  Span span;
  span.extent = min(scale, float(size) - from);
  span.end = min(int(floor(to)), size);
  span.first = min(int(ceil(from)), span.end);
  const float before = float(span.first) - from;
  span.before = before > kNegligible ? before : 0.0;
  const float after = to - float(span.end);
  span.after = after > kNegligible && span.end < size ? min(min(after, 1.0), span.extent) : 0.0;
  return span;
}

float Weight(Span span, int i) {
  if (i == span.first - 1) return span.before;
  if (i == span.end) return span.after;
  return 1.0;
}

float Mean(texture2D source, Span columns, Span rows) {
  float sum = 0.0;
  for (int y = rows.first - 1; y <= rows.end; ++y) {
    const float wy = Weight(rows, y);
    if (wy == 0.0) continue;
    for (int x = columns.first - 1; x <= columns.end; ++x) {
      const float wx = Weight(columns, x);
      if (wx == 0.0) continue;
      sum += wx * wy * textureLod(sampler2D(source, nearest), vec2(x, y) + 0.5, 0.0).r;
    }
  }
  return sum / (columns.extent * rows.extent);
}

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  const ivec2 target_size = imageSize(left_target);
  if (any(greaterThanEqual(p, target_size))) return;
  const ivec2 source_size = textureSize(sampler2D(left_source, nearest), 0);
  const vec2 scale = vec2(source_size) / vec2(target_size);
  const Span columns = Cover(p.x, scale.x, source_size.x);
  const Span rows = Cover(p.y, scale.y, source_size.y);
  imageStore(left_target, p, vec4(Mean(left_source, columns, rows)));
  imageStore(right_target, p, vec4(Mean(right_source, columns, rows)));
}
