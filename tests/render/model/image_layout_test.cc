/*
 * Sends points through the two texture coordinate matrices of ImageLayout and compares where they
 * land, then checks comparisons and stream counts. The points have 1 as their third coordinate,
 * without which the matrices' offsets would have no effect.
 */
#include "render/model/image_layout.h"

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

namespace qelrender {
namespace {

struct TransformCase {
  int layout;
  int stream;
  bool flip;
  float u, v;          // input
  float wantU, wantV;  // mapped
};

TEST(ImageLayoutTest, TextureTransformMapsEachStreamAndFlip) {
  const TransformCase cases[] = {
      {0, 0, false, 0.3f, 0.7f, 0.3f, 0.7f}, {2, 0, false, 0.3f, 0.7f, 0.6f, 0.7f},  // 2u
      {2, 1, false, 0.8f, 0.2f, 0.6f, 0.2f},                                         // 2u - 1
      {2, 0, true, 0.3f, 0.7f, 0.4f, 0.7f},                                          // 1 - 2u
      {2, 1, true, 0.8f, 0.7f, 0.4f, 0.7f},                                          // 2 - 2u
      {0, 0, true, 0.2f, 0.5f, 0.3f, 0.5f},                                          // 0.5 - u
      {0, 1, true, 0.2f, 0.5f, 1.3f, 0.5f},                                          // 1.5 - u
      {0, 2, true, 0.2f, 0.5f, -0.2f, 0.5f},  // only mirrored
      {2, 2, false, 0.3f, 0.5f, 0.6f, 0.5f},
  };
  // In layout 2 each stream covers half of u. For stream 1, u = 0.8 becomes 1.6 - 1 = 0.6, and a
  // flip mirrors the result within the half: 1 - 0.6 = 0.4. v passes unchanged in each row.
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "layout " << c.layout << " stream " << c.stream << " flip " << c.flip);
    glm::vec3 p =
        ImageLayout(c.layout).GetTextureTransform(c.stream, c.flip) * glm::vec3(c.u, c.v, 1.0f);
    EXPECT_NEAR(p.x, c.wantU, 1e-6f);
    EXPECT_NEAR(p.y, c.wantV, 1e-6f);
    EXPECT_FLOAT_EQ(p.z, 1.0f);
  }
}

TEST(ImageLayoutTest, SubImageTransformPicksTheHalf) {
  // Two opposite corners are enough to show scale and offset on both axes. Layouts 3 and 4 take
  // the lower and upper half of u, 5 and 6 those of v, and layouts 0 and 2 the whole image.
  const struct {
    int layout;
    float wantU0, wantU1, wantV0, wantV1;  // images of 0 and 1 on each axis
  } cases[] = {
      {3, 0.0f, 0.5f, 0.0f, 1.0f}, {4, 0.5f, 1.0f, 0.0f, 1.0f}, {5, 0.0f, 1.0f, 0.0f, 0.5f},
      {6, 0.0f, 1.0f, 0.5f, 1.0f}, {0, 0.0f, 1.0f, 0.0f, 1.0f}, {2, 0.0f, 1.0f, 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    glm::mat3 m = ImageLayout(c.layout).GetSubImageTransform();
    glm::vec3 lo = m * glm::vec3(0.0f, 0.0f, 1.0f);
    glm::vec3 hi = m * glm::vec3(1.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(lo.x, c.wantU0);
    EXPECT_FLOAT_EQ(hi.x, c.wantU1);
    EXPECT_FLOAT_EQ(lo.y, c.wantV0);
    EXPECT_FLOAT_EQ(hi.y, c.wantV1);
  }
}

TEST(ImageLayoutTest, ComparesWithLayoutsAndIntegersAndCountsStreams) {
  EXPECT_EQ(ImageLayout(), 0);
  EXPECT_TRUE(ImageLayout(2) == ImageLayout(2));
  EXPECT_TRUE(ImageLayout(2) != 3);
  EXPECT_EQ(ImageLayout(2).GetStreamCount(), 2);
  EXPECT_EQ(ImageLayout(4).GetStreamCount(), 1);
  // 258 is 256 + 2, so only the 2 remains in the low byte.
  EXPECT_EQ(ImageLayout(258).Value(), 2);  // one byte
}

}  // namespace
}  // namespace qelrender
