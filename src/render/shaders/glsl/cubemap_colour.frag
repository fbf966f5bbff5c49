// A cube-map frame (projection type 2 or 3) or an equirectangular one (type 1) in samplerImage0.
vec4 getCubemapFinalColor(vec3 d, vec2 equirect) {
  int projection = int(FSParam[9].x);
  if (projection == 1) return imageColor_samplerImage0(equirect);
  vec2 uv;
  int face = cubeFace(d, projection == 3, uv);
  float pitch = float(int(FSParam[9].w));
  vec2 pixel = facePixel(face, uv, pitch, FSParam[9].y, FSParam[9].z);
  return imageColor_samplerImage0(pixel / vec2(3.0 * pitch, 2.0 * pitch));
}
