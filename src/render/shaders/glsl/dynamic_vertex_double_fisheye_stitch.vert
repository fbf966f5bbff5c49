// A point of the flat equirectangular panorama: its direction, turned back into the camera's frame
// by the stabilisation, then into each lens picture. The rotation is per vertex (S, the capture
// time of the row the vertex samples) or one for the whole frame (D); the other one is the
// identity. Either way the drawn direction d shows the camera direction inverse(C S D) d: D is
// undone where S would be, not applied to d before C is undone, so that a frame stabilised as a
// whole draws as the per-vertex path draws a frame without a sweep.
out vec4 v_pos;
out float v_alpha;
out vec2 v_texcoord1;
out vec2 v_texcoord2;

void main() {
  gl_Position = vsMatrix(20) * vec4(position, 1.0);
  vec3 d = equirectDirection(2.0 * kPi * texcoord0.x, texcoord0.y);
  mat3 perVertex = mat3(instance0, instance1, instance2);
  mat3 turn = mat3(vsMatrix(8)) * perVertex * mat3(vsMatrix(12));
  d = normalize(inverse(turn) * d);
  v_pos = vsMatrix(24) * vec4(d, 1.0);
  float blend = VSParam[17].z;
  v_alpha = clamp(((90.0 - degrees(atan(length(d.xy), -d.z))) + blend / 2.0) / blend, 0.0, 1.0);
  // Both lenses are taken with lens 0's curve, field of view and picture size.
  vec4 curve = VSParam[16];
  float a4 = VSParam[17].x;
  float halfFov = VSParam[17].y / 2.0;
  vec2 size = vec2(VSParam[17].w, VSParam[18].x);
  v_texcoord1 = calTex(mat3(vsMatrix(0)) * d, curve, a4, halfFov, size, VSParam[18].yzw);
  v_texcoord2 = calTex(mat3(vsMatrix(4)) * d, curve, a4, halfFov, size, VSParam[19].xyz);
}
