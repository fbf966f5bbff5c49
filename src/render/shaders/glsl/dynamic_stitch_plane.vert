// A plane whose texture coordinate names a point of the output panorama.
out vec2 v_texcoord;

void main() {
  gl_Position = mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * vec4(position, 1.0);
  v_texcoord = texcoord0;
}
