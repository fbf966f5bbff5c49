#version 300 es
layout(location = 0) in vec4 position;
layout(location = 2) in vec2 texcoord0;
uniform vec4 VSParam[4];
out vec2 v_texcoord;

void main() {
  gl_Position = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]) * position;
  v_texcoord = texcoord0;
}
