out vec2 v_texcoord;

void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * vec4(position, 1.0);
  v_texcoord = texcoord0;
}
