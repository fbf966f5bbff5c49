// One lens flattened onto an equirectangular plane spanning VSParam[7].x radians of longitude from
// VSParam[7].y. Each vertex is turned back by its own rotation when VSParam[20].x is 1, else by
// the whole frame's G.
out vec4 v_pos;
out vec2 texcoord;

void main() {
  gl_Position = vsMatrix(16) * position;
  vec3 d = equirectDirection(texcoord0.x * VSParam[7].x + VSParam[7].y, texcoord0.y);
  mat3 turn = VSParam[20].x == 1.0 ? mat3(instance0, instance1, instance2) : mat3(vsMatrix(8));
  d = inverse(mat3(vsMatrix(12)) * turn) * d;
  v_pos = vec4(d, 1.0);
  texcoord = calTex(mat3(vsMatrix(0)) * d, VSParam[4], VSParam[5].x, VSParam[5].y / 2.0,
                    vec2(VSParam[5].w, VSParam[6].x), VSParam[6].yzw);
}
