// Tiles of one pyramid level over a background: each face pixel is looked up in the slice that
// holds it, and a slice the frame lacks shows the background, or blue without one.
vec4 backgroundColor(vec3 d, vec2 equirect, bool equiAngular, int background) {
  if (background == 1) return imageColor_samplerImage0(equirect);
  if (background > 1) {
    vec2 uv;
    int face = cubeFace(d, equiAngular, uv);
    float pitch = float(int(FSParam[9].w));
    vec2 pixel = facePixel(face, uv, pitch, FSParam[9].y, FSParam[9].z);
    return imageColor_samplerImage0(pixel / vec2(3.0 * pitch, 2.0 * pitch));
  }
  return vec4(0.0, 0.0, 1.0, 1.0);
}

vec4 getTileFinalColor(vec3 d, vec2 equirect) {
  int sliceWidth = int(FSParam[4].x);
  bool eanbleEac = int(FSParam[8].w) == 1;
  int bgProjectionType = int(FSParam[9].x);
  int sliceOverlap = int(FSParam[8].y);
  int step = sliceWidth - sliceOverlap;
  // Without tiles, or with slices no wider than their overlap, only the background can be shown.
  if (sliceWidth <= 0 || step <= 0) return backgroundColor(d, equirect, eanbleEac, bgProjectionType);

  vec2 uv;
  int face = cubeFace(d, eanbleEac, uv);
  vec2 pixel = facePixel(face, uv, float(int(FSParam[7].z)), FSParam[7].x, FSParam[7].y);
  int sliceGridColNum = int(FSParam[7].w);
  int sliceGridRowNum = int(FSParam[8].x);
  int x = clamp(int(pixel.x / float(step)), 0, max(sliceGridColNum - 1, 0));
  int y = clamp(int(pixel.y / float(step)), 0, max(sliceGridRowNum - 1, 0));
  vec2 c = pixel - vec2(float(x * step), float(y * step));
  if (c.x < float(sliceOverlap) / 2.0 && x > 0) {
    x -= 1;
    c.x += float(step);
  }
  if (c.y < float(sliceOverlap) / 2.0 && y > 0) {
    y -= 1;
    c.y += float(step);
  }
  int k = y * sliceGridColNum + x;
  float m = texture(sliceIndexMap, vec2((float(k) + 0.5) / FSParam[8].z, 0.5)).r * 65535.0;
  // A missing slice is stored as 65535; it is told in float, before the value becomes an index.
  if (m > 10000.5) return backgroundColor(d, equirect, eanbleEac, bgProjectionType);
  int cell = int(round(m));

  int s2 = int(FSParam[5].w);
  int s3 = int(FSParam[6].w);
  int n;
  int tilesPerRow;
  vec2 size;
  int which;
  if (s2 <= 0 || cell < s2) {
    which = 1;
    n = cell;
    tilesPerRow = int(FSParam[4].w);
    size = FSParam[4].yz;
  } else if (s3 <= 0 || cell < s3) {
    which = 2;
    n = cell - s2;
    tilesPerRow = int(FSParam[5].z);
    size = FSParam[5].xy;
  } else {
    which = 3;
    n = cell - s3;
    tilesPerRow = int(FSParam[6].z);
    size = FSParam[6].xy;
  }
  tilesPerRow = max(tilesPerRow, 1);
  vec2 atlas = (vec2(float((n % tilesPerRow) * sliceWidth), float((n / tilesPerRow) * sliceWidth)) + c) / size;
  if (which == 1) return imageColor_samplerImage1(atlas);
  if (which == 2) return imageColor_samplerImage2(atlas);
  return imageColor_samplerImage3(atlas);
}
