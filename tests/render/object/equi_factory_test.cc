/*
 * Checks which object the equirectangular factory makes for a render model type and stream number,
 * and which settings reach it. Stream 0 follows the main type; stream 1 follows the secondary type
 * when one is set, else the main one. The chosen object's name, box filter fields and Setup are
 * then compared with the type's values. A type outside this family must give a null pointer and a
 * log line.
 */
#include <gtest/gtest.h>

#include "render/object/cubemap_render_object.h"
#include "render/object/equi_render_object.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

TEST(EquiFactoryTest, PicksTheObjectByStreamTypeAndCopiesTheMeshAndBoxSettings) {
  const struct {
    RenderModelType::Type main;
    RenderModelType::Type secondary;  // AUTO: none
    int32_t stream;
    const char* name;
  } cases[] = {
      {RenderModelType::SPHERE_EQUIRECTANGULAR, RenderModelType::AUTO, 0, "EquiSphereRenderObject"},
      {RenderModelType::PLANE_EQUIRECTANGULAR, RenderModelType::AUTO, 0, "EquiPlaneRenderObject"},
      {RenderModelType::PLANE_MERCATOR, RenderModelType::AUTO, 0, "MercatorPlaneRenderObject"},
      {RenderModelType::PLANE_MERCATOR, RenderModelType::AUTO, 1, "MercatorPlaneRenderObject"},
      {RenderModelType::SPHERE_EQUIRECTANGULAR, RenderModelType::PLANE_EQUIRECTANGULAR, 1,
       "EquiPlaneRenderObject"},
      {RenderModelType::SPHERE_EQUIRECTANGULAR, RenderModelType::PLANE_EQUIRECTANGULAR, 0,
       "EquiSphereRenderObject"},
  };
  for (const auto& c : cases) {
    RenderModelType type(c.main);
    // AUTO rows leave the type untouched, so the Mercator row with stream 1 shows the fall back to
    // the main type.
    if (c.secondary != RenderModelType::AUTO) type.SetSecStreamType(c.secondary);
    type.fixedBoxFilteringSize_ = 1.5f;
    type.boxFilteringParam_ = 1;
    const std::unique_ptr<EquiRenderObject> object = EquiRenderObject::CreateObject(type, c.stream);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Name(), c.name);
    EXPECT_EQ(object->fixedBoxFilteringSize_, 1.5f);
    // boxFilteringParam_ arrives under another name, fractionalBoxSize_.
    EXPECT_EQ(object->fractionalBoxSize_, 1);
    const EquiRenderObject::Setup& setup = object->GetSetup();
    EXPECT_EQ(setup.radius, 1.0f);
    // Nothing above set the mesh, so these are the defaults that a bare type hands on; 1.0471976
    // is pi/3.
    EXPECT_EQ(setup.slices, 100);
    EXPECT_EQ(setup.stacks, 50);
    EXPECT_EQ(setup.imageLayout, 0);
    EXPECT_EQ(setup.halfSphereMode, 0);
    EXPECT_FLOAT_EQ(setup.maxVerticalAngle, 1.0471976f);
  }
  // The secondary stream's layout for stream 1; a dual main layout reads as 0 there.
  RenderModelType dual(RenderModelType::PLANE_EQUIRECTANGULAR);
  dual.SetImageLayout(2);
  dual.SetSphereSlices(64);
  dual.SetInputEquiType(1);
  EXPECT_EQ(EquiRenderObject::CreateObject(dual, 0)->GetSetup().imageLayout, 2);
  EXPECT_EQ(EquiRenderObject::CreateObject(dual, 1)->GetSetup().imageLayout, 0);
  EXPECT_EQ(EquiRenderObject::CreateObject(dual, 0)->GetSetup().slices, 64);
  // The input equi type set to 1 above arrives as halfSphereMode 1, where the bare types gave 0.
  EXPECT_EQ(EquiRenderObject::CreateObject(dual, 0)->GetSetup().halfSphereMode, 1);
  std::unique_ptr<CubemapEquiPlaneRenderObject> cube(
      CubemapEquiPlaneRenderObject::CreateObject(dual, 0));
  // The same type gives EquiRenderObject's factory a plain plane; here the class whose
  // CreateObject is called decides, not the type.
  EXPECT_EQ(cube->Name(), "CubemapEqui");
}

// Another type, also as the secondary stream of an equirectangular plane, has no object.
TEST(EquiFactoryTest, OtherTypesMakeNoObject) {
  // The main type alone would make a plane, so the null result for stream 1 can come only from the
  // secondary type.
  RenderModelType dual(RenderModelType::PLANE_EQUIRECTANGULAR);
  dual.SetSecStreamEnabled(true);
  dual.SetSecStreamType(RenderModelType::PLANE_STITCHING);
  const struct {
    const char* name;
    RenderModelType type;
    int32_t stream;
  } cases[] = {
      {"sphere stitching", RenderModelType(RenderModelType::SPHERE_STITCHING), 0},
      {"secondary plane stitching", dual, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, opened before the call, keeps one case's message from
    // satisfying the next.
    const support::LogCapture log;
    EXPECT_EQ(EquiRenderObject::CreateObject(c.type, c.stream), nullptr);
    EXPECT_TRUE(log.Contains("RenderModelType is not EquiRenderObject"));
  }
}

}  // namespace
}  // namespace qelrender
