// Quad or mesh with a position matrix and a texture-coordinate matrix.
out vec2 v_texcoord;

void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  v_texcoord = (mat4(VSParam[4], VSParam[5], VSParam[6], VSParam[7]) * vec4(texcoord0, 0.0, 1.0)).xy;
}
