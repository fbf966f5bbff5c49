in vec2 v_texcoord;

void main() {
  vec3 d = planeDirection(v_texcoord);
  // An equirectangular frame is read at the turned direction's coordinate, not at v_texcoord: so
  // it turns with the sphere as a cube frame does, and stands the same way up as one of the same
  // scene, as the equirectangular plane's own program shows it.
  fragColor = getCubemapFinalColor(d, equirectOf(d));
}
