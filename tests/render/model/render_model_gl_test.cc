#include "render/model/render_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/model/plane_stitching_render_model.h"
#include "render/model/render_model_fixture.h"
#include "render/object/texture_render_object.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using T = RenderModelType;

class RenderModelDrawTest : public ModelEngineTest {};

// Draw renders the scene into the part of the viewport the content mode gives (the plane prefers
// 2:1), while the model itself is told the whole viewport.
TEST_F(RenderModelDrawTest, SceneTakesTheFittedViewportAndTheModelTheWholeOne) {
  const int w = 64, h = 64, grey = 200;
  MakeTarget(w, h);
  const struct {
    int32_t mode;
    glm::ivec4 scene;
    int firstRow, lastRow;  // of the content, from the top
  } cases[] = {
      {1, {0, 16, 64, 32}, 16, 47},
      {2, {0, 0, 64, 64}, 0, 63},
      {3, {-32, 0, 128, 64}, 0, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto model =
        std::make_shared<PlaneStitchingRenderModel>(T::MakePlaneEquirectangular(0, 0, c.mode));
    ASSERT_TRUE(model->Init(&context));
    ASSERT_EQ(model->PreferredContentAspectRatio(), 2.0f);
    ASSERT_TRUE(model->UpdateMediaTexture(
        {FrameOf(RgbTexture(64, 32, std::vector<uint8_t>(64 * 32 * 3, grey)))},
        tvq::ClipTime(0, 0.0)));
    const std::vector<uint8_t> drawn = DrawModel(*model);

    const int32_t* vp = model->GetScene().viewport;
    EXPECT_EQ(glm::ivec4(vp[0], vp[1], vp[2], vp[3]), c.scene);
    EXPECT_EQ(model->ActiveObject()->GetViewportSize(), glm::vec2(w, h));
    for (int y = 0; y < h; ++y) {
      const bool content = y >= c.firstRow && y <= c.lastRow;
      for (int x : {0, w / 2, w - 1}) {
        const int value = drawn[(static_cast<size_t>(y) * w + x) * 3 + 1];
        EXPECT_NEAR(value, content ? grey : 0, 2) << "x " << x << " y " << y;
      }
    }
  }
}

// A viewport whose values are no number or lie past 2^31 pixels, given or after fitting the
// content, draws nothing and tells nobody a size: the scene and the objects keep the last one.
TEST_F(RenderModelDrawTest, ViewportsPastIntegerPixelsDrawNothing) {
  const int w = 64, h = 64;
  MakeTarget(w, h);
  auto model = std::make_shared<PlaneStitchingRenderModel>(T::MakePlaneEquirectangular(0, 0, 3));
  ASSERT_TRUE(model->Init(&context));
  ASSERT_TRUE(model->UpdateMediaTexture(
      {FrameOf(RgbTexture(64, 32, std::vector<uint8_t>(64 * 32 * 3, 200)))},
      tvq::ClipTime(0, 0.0)));
  DrawModel(*model);
  const float nan = std::nanf("");
  const glm::vec4 refused[] = {
      {0, 0, nan, 64},        {nan, 0, 64, 64}, {0, 0, 64, INFINITY}, {0, 0, 3e9f, 64},
      {0, -INFINITY, 64, 64}, {0, 0, 64, 2e9f},  // covered at 2:1, 4e9 pixels wide
  };
  for (const glm::vec4& viewport : refused) {
    SCOPED_TRACE(testing::Message()
                 << viewport.x << " " << viewport.y << " " << viewport.z << " " << viewport.w);
    const support::LogCapture log;
    model->Draw(viewport);
    EXPECT_TRUE(log.Contains("is no rectangle of pixels"));
    const int32_t* vp = model->GetScene().viewport;
    EXPECT_EQ(glm::ivec4(vp[0], vp[1], vp[2], vp[3]), glm::ivec4(-32, 0, 128, 64));
    EXPECT_EQ(model->ActiveObject()->GetViewportSize(), glm::vec2(w, h));
  }
  // The largest that fits still draws.
  model->Draw(glm::vec4(0, 0, 2e9f, 64));
  EXPECT_EQ(model->ActiveObject()->GetViewportSize(), glm::vec2(2e9f, 64));
}

}  // namespace
}  // namespace qelrender
