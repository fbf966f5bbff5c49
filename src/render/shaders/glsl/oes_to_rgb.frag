#version 300 es
#ifdef GL_EXT_YUV_target
#extension GL_EXT_YUV_target : require
#else
#ifdef GL_OES_EGL_image_external_essl3
#extension GL_OES_EGL_image_external_essl3 : require
#else
#extension GL_OES_EGL_image_external : require
#endif
#endif
precision mediump float;
precision highp int;

// High precision: in half floats the placeholder below would round to zero and vanish.
uniform highp vec4 FSParam[4];
#ifdef GL_EXT_YUV_target
uniform __samplerExternal2DY2YEXT tex;
#else
uniform samplerExternalOES tex;
#endif
in vec2 v_texcoord;
out vec4 fragColor;

void main() {
#ifdef GL_EXT_YUV_target
  mat4 colourMatrix = mat4(FSParam[0], FSParam[1], FSParam[2], FSParam[3]);
  vec4 yuv = vec4(texture(tex, v_texcoord).rgb - vec3(0.0, 0.50196, 0.50196), 1.0);
  fragColor = colourMatrix * yuv;
#else
  // Sampling RGB leaves the matrix unused; a negligible share of it keeps the block in the linked
  // program, so that applying it always finds it.
  highp vec4 colour = texture(tex, v_texcoord);
  highp vec4 placeholder =
      0.0001 * vec4(FSParam[0][0], FSParam[1][1], FSParam[2][2], FSParam[3][3]);
  fragColor = mix(colour, placeholder, 0.0001);
#endif
  fragColor.a = 1.0;
}
