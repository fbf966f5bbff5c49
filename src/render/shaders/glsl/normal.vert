// Textured mesh under the plain or the Panini projection, optionally blended into a second one.
out vec2 v_texcoord;

const float kPi = 3.1415927;

// `ray` is a view-space direction; only its direction counts.
vec4 PaniniProject(vec4 ray) {
  vec3 r = normalize(ray.xyz);
  float lat = acos(clamp(-r.y, -1.0, 1.0)) - kPi / 2.0;
  float lon = atan(r.x, -r.z);
  float d = VSParam[10].x;
  float s = abs((d + 1.0) / (d + cos(lon)));
  float x = sin(lon) * s;
  float y = tan(lat) * s;
  float z = -cos(lon);
  vec2 focal = VSParam[9].xy;
  vec2 centre = VSParam[9].zw;
  return vec4(focal.x * x / centre.x, focal.y * y / centre.y, z, 1.0);
}

vec4 HybridProject(mat4 m, int type, vec4 p) {
  vec4 projected = m * p;
  return type == 4 ? PaniniProject(projected) : projected;
}

void main() {
  mat4 first = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]);
  vec4 a = HybridProject(first, int(VSParam[4].x), position);
  int transition = int(VSParam[4].y);
  float t = VSParam[4].z;
  if (transition != 0 && t > 0.0) {
    mat4 second = mat4(VSParam[5], VSParam[6], VSParam[7], VSParam[8]);
    vec4 b = HybridProject(second, transition, position);
    a = a * (1.0 - t) + b * t;
  }
  gl_Position = a;
  v_texcoord = texcoord0;
}
