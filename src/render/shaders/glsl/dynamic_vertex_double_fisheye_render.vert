// A sphere vertex turned by its own stabilisation rotation, then projected plainly or through the
// Panini projection, optionally blended into a second projection.
out vec2 v_texcoord0;
out vec2 v_texcoord1;
out vec3 v_seam;

const float kPi = 3.1415927;

// `v` is a view-space direction; only its direction counts.
vec4 PaniniProject(vec4 v) {
  vec3 r = normalize(v.xyz);
  float lat = acos(clamp(-r.y, -1.0, 1.0)) - kPi / 2.0;
  float lon = atan(r.x, -r.z);
  float d = VSParam[14].x;
  float s = abs((d + 1.0) / (d + cos(lon)));
  vec2 focal = VSParam[13].xy;
  vec2 centre = VSParam[13].zw;
  return vec4(focal.x * sin(lon) * s / centre.x, focal.y * tan(lat) * s / centre.y, -cos(lon),
              1.0);
}

vec4 HybridProject(mat4 m, int mode, vec4 p) {
  vec4 projected = m * p;
  return mode == 4 ? PaniniProject(projected) : projected;
}

void main() {
  mat3 rotation = mat3(instance0, instance1, instance2);
  vec4 q = vec4(rotation * position.xyz, position.w);
  mat4 first = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]);
  vec4 a = HybridProject(first, int(VSParam[8].x), q);
  int transition = int(VSParam[8].y);
  float weight = VSParam[8].z;
  if (transition != 0 && weight > 0.0) {
    mat4 second = mat4(VSParam[9], VSParam[10], VSParam[11], VSParam[12]);
    a = a * (1.0 - weight) + HybridProject(second, transition, q) * weight;
  }
  gl_Position = a;
  v_texcoord0 = texcoord0;
  v_texcoord1 = texcoord1;
  // The seam is measured on the unrotated position, so that it stays with the lenses.
  mat4 seam = mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]);
  v_seam = (seam * vec4(position.xyz, 1.0)).xyz;
}
