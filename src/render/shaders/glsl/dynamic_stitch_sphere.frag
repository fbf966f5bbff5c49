// Both lenses of the stitch sphere, gained, fused, cut where clipping asks and blended by the
// seam weight.
in vec3 v_leftFusion;
in vec3 v_rightFusion;
in vec2 v_uv;
in vec2 textureCoordLeft;
in vec2 textureCoordRight;
in vec2 v_colorAdjustValue;

const vec4 kBlank = vec4(0.0, 0.0, 0.0, 1.0);

bool outsideOneTexture(vec2 c) {
  return (FSParam[1].z > 0.0 && c.y > 1.0) || (FSParam[1].z < 0.0 && c.y < 0.0) ||
         (FSParam[1].y > 0.0 && (c.y > 1.0 || c.x < 0.0 || c.x > 1.0));
}

bool outsideTwoTextures(vec2 c) {
  return (FSParam[1].y > 0.0 && c.y > 1.0) || (FSParam[1].y < 0.0 && c.y < 0.0);
}

vec4 stitchSphere(bool twoTextures) {
  vec4 left;
  vec4 right;
  if (twoTextures) {
    left = imageColor_samplerImage(vec2(textureCoordLeft.x * 2.0, textureCoordLeft.y));
    right = imageColor_samplerImageRight(vec2((textureCoordRight.x - 0.5) * 2.0,
                                              textureCoordRight.y));
  } else {
    left = imageColor_samplerImage(textureCoordLeft);
    right = imageColor_samplerImage(textureCoordRight);
  }
  left *= v_colorAdjustValue.x;
  right *= v_colorAdjustValue.y;
  left.rgb = recoverData3f(left.rgb, v_leftFusion, 1.0);
  right.rgb = recoverData3f(right.rgb, v_rightFusion, 1.0);
  float alpha = tex2DBiLinear(leftAlphaLookupMap, v_uv, FSParam[0].xy).x;
  float weightLeft = alpha * tex2DBiLinear(fisheyeAlphaMap, textureCoordLeft, FSParam[0].zw).x;
  float weightRight =
      (1.0 - alpha) * tex2DBiLinear(fisheyeAlphaMap, textureCoordRight, FSParam[0].zw).x;
  if (weightLeft > 0.0 || weightRight > 0.0) alpha = weightLeft / (weightLeft + weightRight);
  if (FSParam[1].x > 0.0) {
    if (twoTextures) {
      if (outsideTwoTextures(textureCoordLeft)) left = kBlank;
      if (outsideTwoTextures(textureCoordRight)) right = kBlank;
    } else {
      if (outsideOneTexture(textureCoordLeft)) left = kBlank;
      if (outsideOneTexture(textureCoordRight)) right = kBlank;
    }
  }
  vec4 colour = mix(right, left, alpha);
  colour.w = 1.0;
  return colour;
}
