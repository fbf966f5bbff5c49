// A sphere vertex turned by its own stabilisation rotation, then projected.
out vec2 v_texcoord;
out vec3 v_position;

void main() {
  mat3 rotation = mat3(instance0, instance1, instance2);
  mat4 mvp = mat4(VSParam[0], VSParam[1], VSParam[2], VSParam[3]);
  gl_Position = mvp * vec4(rotation * position.xyz, position.w);
  v_texcoord = texcoord0;
  v_position = position.xyz;
}
