// The stitch sphere: per vertex, the plain or Panini projection (optionally blended into a
// second one), and the lookups of the stitcher's maps at the vertex's place on the sphere map.
out vec3 v_leftFusion;
out vec3 v_rightFusion;
out vec2 v_uv;
out vec2 textureCoordLeft;
out vec2 textureCoordRight;
out vec2 v_colorAdjustValue;

const float kPi = 3.1415927410125732421875;

// The vertex stage has no implicit level: level 0 is read explicitly.
vec4 tex2DBiLinear(sampler2D map, vec2 c, vec2 size) {
  vec2 texel = 1.0 / size;
  vec2 p = c * size;
  vec2 f = fract(p);
  vec2 i = p - f;
  vec2 weight = f - 0.5;
  if (f.x < 0.5) {
    i.x -= 1.0;
    weight.x = 0.5 + f.x;
  }
  if (f.y < 0.5) {
    i.y -= 1.0;
    weight.y = 0.5 + f.y;
  }
  vec2 q = (i + 0.5) * texel;
  vec4 q00 = textureLod(map, q, 0.0);
  vec4 q10 = textureLod(map, q + vec2(texel.x, 0.0), 0.0);
  vec4 q01 = textureLod(map, q + vec2(0.0, texel.y), 0.0);
  vec4 q11 = textureLod(map, q + texel, 0.0);
  return mix(mix(q00, q10, weight.x), mix(q01, q11, weight.x), weight.y);
}

// `ray` is a view-space direction; only its direction counts.
vec4 PaniniProject(vec4 ray) {
  vec3 r = normalize(ray.xyz);
  float lat = acos(clamp(-r.y, -1.0, 1.0)) - kPi / 2.0;
  float lon = atan(r.x, -r.z);
  float d = VSParam[15].x;
  float s = abs((d + 1.0) / (d + cos(lon)));
  vec2 focal = VSParam[14].xy;
  vec2 centre = VSParam[14].zw;
  return vec4(focal.x * sin(lon) * s / centre.x, focal.y * tan(lat) * s / centre.y, -cos(lon),
              1.0);
}

vec4 HybridProject(vec4 p) {
  mat4 first = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]);
  vec4 a = int(VSParam[8].w) == 4 ? PaniniProject(first * p) : first * p;
  int transition = int(VSParam[9].x);
  float t = VSParam[9].y;
  if (transition != 0 && t > 0.0) {
    mat4 second = mat4(VSParam[10], VSParam[11], VSParam[12], VSParam[13]);
    vec4 b = transition == 4 ? PaniniProject(second * p) : second * p;
    a = a * (1.0 - t) + b * t;
  }
  return a;
}

void main() {
  gl_Position = HybridProject(position);
  vec2 mapSize = VSParam[8].xy;
  // The maps repeat in u and are centred half a turn from the mesh's u = 0.
  vec2 uv = vec2(texcoord0.x + 0.5, texcoord0.y);
  v_leftFusion = tex2DBiLinear(leftFusionMap, uv, mapSize).xyz;
  v_rightFusion = tex2DBiLinear(rightFusionMap, uv, mapSize).xyz;
  uv.x += 0.5 / mapSize.x;
  uv.y = (uv.y * (mapSize.y - 1.0) + 0.5) / mapSize.y;
  v_uv = uv;
  vec4 lenses = tex2DBiLinear(leftUVLookupMap, v_uv, mapSize);
  textureCoordLeft = lenses.xy;
  textureCoordRight = lenses.zw;
  v_colorAdjustValue = vec2(1.0);
  if (VSParam[8].z == 1.0) {
    v_colorAdjustValue = vec2(tex2DBiLinear(colorAdjustMap, textureCoordLeft, mapSize).x,
                              tex2DBiLinear(colorAdjustMap, textureCoordRight, mapSize).x);
  }
}
