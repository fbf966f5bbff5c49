#include "render/model/sphere_render_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/render_model_fixture.h"
#include "support/process.h"

namespace qelrender {
namespace {

using T = RenderModelType;
constexpr double kPi = 3.14159265358979;

class SphereModelTest : public ModelEngineTest {
 protected:
  std::shared_ptr<SphereRenderModel> MakeModel(const T& type) {
    controller = std::make_shared<BaseCameraController>();
    auto model = std::make_shared<SphereRenderModel>(type, controller, true);
    EXPECT_TRUE(model->Init(&context));
    return model;
  }

  // The same view of the picture through ffmpeg's own projection filter.
  std::vector<uint8_t> FfmpegView(const std::vector<uint8_t>& picture, int pw, int ph, double yaw,
                                  double pitch, double vfov, int w, int h) {
    const std::string in = dir / "in.rgb", out = dir / "out.rgb";
    support::WriteFile(in, std::string(picture.begin(), picture.end()));
    const double hfov = 2 * std::atan(std::tan(vfov / 2) * w / h);
    yaw = std::remainder(yaw, 2 * kPi);
    char filter[256];
    std::snprintf(filter, sizeof(filter),
                  "v360=e:flat:yaw=%.6f:pitch=%.6f:h_fov=%.6f:v_fov=%.6f:w=%d:h=%d:interp=line",
                  yaw * 180 / kPi, pitch * 180 / kPi, hfov * 180 / kPi, vfov * 180 / kPi, w, h);
    support::CommandOutput({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                            "-s", std::to_string(pw) + "x" + std::to_string(ph), "-i", in, "-vf",
                            filter, "-f", "rawvideo", "-pix_fmt", "rgb24", out});
    const std::string bytes = support::ReadFile(out);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  std::shared_ptr<BaseCameraController> controller;
};

// An equirectangular frame through the sphere model shows what ffmpeg's flat projection shows, for
// the camera's yaw, pitch and field of view. Our yaw turns the view to the left, ffmpeg's to the
// right; pitch looks up in both.
TEST_F(SphereModelTest, EquirectangularFrameMatchesTheFlatProjection) {
  const int pw = 1024, ph = 512, w = 256, h = 192;
  const std::vector<uint8_t> picture = SpherePicture(pw, ph);
  MakeTarget(w, h);
  auto model = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  ASSERT_TRUE(
      model->UpdateMediaTexture({FrameOf(RgbTexture(pw, ph, picture))}, tvq::ClipTime(0, 0.0)));
  const struct {
    double yaw, pitch, fov;
  } cases[] = {
      {0, 0, kPi / 2}, {0.7, 0, kPi / 2}, {-2.0, 0.4, 1.2}, {2.8, -0.6, 1.6}, {1.0, 1.1, 0.9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " fov " << c.fov);
    controller->SetYaw(static_cast<float>(c.yaw));
    controller->SetPitch(static_cast<float>(c.pitch));
    controller->SetFov(static_cast<float>(c.fov));
    const std::vector<uint8_t> ours = DrawModel(*model);
    const std::vector<uint8_t> reference =
        FfmpegView(picture, pw, ph, -c.yaw, c.pitch, c.fov, w, h);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_GE(Psnr(ours, reference), 35.0);
  }
}

}  // namespace
}  // namespace qelrender
