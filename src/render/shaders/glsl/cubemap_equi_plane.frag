in vec2 v_texcoord;

void main() {
  vec3 d = planeDirection(v_texcoord);
  fragColor = getCubemapFinalColor(d, equirectOf(d));
}
