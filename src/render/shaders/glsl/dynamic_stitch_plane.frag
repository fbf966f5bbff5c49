// Both lenses stitched into one panorama point through the stitcher's maps: the point's direction
// (equirectangular or an equi-angular cube map of three columns and two rows) is turned into the
// lenses' frame, looked up in the maps, and both lens colours are gained, fused and blended.
in vec2 v_texcoord;

const float kPi = 3.14159274;

float cubeCoordinate(float t, float scale, float enableEAC) {
  return enableEAC > 0.0 ? tan(kPi / 4.0 * t * scale) : t;
}

vec2 map_plane_uv(vec2 p, mat4 m, float renderCubemap, float enableEAC, float cubeWidth,
                  float cubeExtends) {
  vec3 d;
  if (renderCubemap > 0.0) {
    float s = (cubeWidth + cubeExtends) / cubeWidth;
    const float kThird = 0.333333343;
    const float kTwoThirds = 0.666666687;
    if (p.y > 0.5) {
      d.y = cubeCoordinate(4.0 * (p.y - 0.5) - 1.0, s, enableEAC);
      if (p.x < kThird) {
        d.x = -1.0;
        d.z = cubeCoordinate(1.0 - 6.0 * p.x, s, enableEAC);
      } else if (p.x < kTwoThirds) {
        d.x = cubeCoordinate(6.0 * p.x - 3.0, s, enableEAC);
        d.z = -1.0;
      } else {
        d.x = 1.0;
        d.z = cubeCoordinate(6.0 * p.x - 5.0, s, enableEAC);
      }
    } else {
      d.x = cubeCoordinate(4.0 * p.y - 1.0, s, enableEAC);
      if (p.x < kThird) {
        d.y = -1.0;
        d.z = cubeCoordinate(6.0 * p.x - 1.0, s, enableEAC);
      } else if (p.x < kTwoThirds) {
        d.y = cubeCoordinate(6.0 * p.x - 3.0, s, enableEAC);
        d.z = 1.0;
      } else {
        d.y = 1.0;
        d.z = cubeCoordinate(5.0 - 6.0 * p.x, s, enableEAC);
      }
    }
  } else {
    float phi = kPi * (1.0 - p.y);
    float theta = 2.0 * kPi * p.x;
    d = vec3(-sin(phi) * sin(theta), cos(phi), sin(phi) * cos(theta));
  }
  d = normalize((m * vec4(d, 1.0)).xyz);
  float phi = acos(clamp(d.y, -1.0, 1.0));
  float theta = atan(-d.x, d.z);
  if (theta <= 0.0) theta += 2.0 * kPi;
  return clamp(vec2(theta / (2.0 * kPi), phi / kPi), 0.0, 1.0);
}

vec4 stitchPlane(bool twoTextures) {
  vec2 mapSize = FSParam[4].xy;
  mat4 rotation = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]);
  vec2 u = map_plane_uv(v_texcoord, rotation, FSParam[5].y, 1.0, FSParam[5].z, FSParam[5].w);
  vec3 fusionLeft = tex2DBiLinear(leftFusionMap, u, mapSize).xyz;
  vec3 fusionRight = tex2DBiLinear(rightFusionMap, u, mapSize).xyz;
  u.y = (u.y * (mapSize.y - 1.0) + 0.5) / mapSize.y;
  u.x = u.x + 0.5 / mapSize.x;
  vec4 lenses = tex2DBiLinear(leftUVLookupMap, u, mapSize);
  float alpha = tex2DBiLinear(leftAlphaLookupMap, u, mapSize).x;
  // The gain and validity maps are addressed side by side, whatever the frame's textures.
  vec2 qLeft = lenses.xy;
  vec2 qRight = lenses.zw;
  vec4 left;
  vec4 right;
  if (twoTextures) {
    left = imageColor_samplerImage(vec2(2.0 * qLeft.x, qLeft.y));
    right = imageColor_samplerImageRight(vec2(2.0 * (qRight.x - 0.5), qRight.y));
  } else {
    left = imageColor_samplerImage(qLeft);
    right = imageColor_samplerImage(qRight);
  }
  if (FSParam[5].x == 1.0) {
    left.rgb *= tex2DBiLinear(colorAdjustMap, qLeft, mapSize).x;
    right.rgb *= tex2DBiLinear(colorAdjustMap, qRight, mapSize).x;
  }
  left.rgb = recoverData3f(left.rgb, fusionLeft, 1.0);
  right.rgb = recoverData3f(right.rgb, fusionRight, 1.0);
  float validLeft = tex2DBiLinear(fisheyeAlphaMap, qLeft, FSParam[4].zw).x;
  float validRight = tex2DBiLinear(fisheyeAlphaMap, qRight, FSParam[4].zw).x;
  float weightLeft = alpha * validLeft;
  float weightRight = (1.0 - alpha) * validRight;
  if (weightLeft > 0.0 || weightRight > 0.0) alpha = weightLeft / (weightLeft + weightRight);
  vec4 colour = mix(right, left, alpha);
  colour.a = 1.0;
  return colour;
}
