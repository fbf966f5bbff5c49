in vec2 v_texcoord;

void main() {
  // A shader that writes depth must write it on every path; the window depth equals what the fixed
  // pipeline would store, so FSParam[0].x only tells whether the caller asked for it.
  gl_FragDepth = gl_FragCoord.z;
  vec4 colour = imageColor_samplerImage(v_texcoord);
  fragColor = FSParam[0].y == 1.0 ? colour.zyxw : colour;
}
