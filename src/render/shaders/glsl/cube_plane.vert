out vec2 v_texcoord;

void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  v_texcoord = texcoord0;
}
