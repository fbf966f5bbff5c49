/*
 * Checks scene graph transforms, cameras, the view frustum and field-of-view conversions against
 * glm, numpy results and numbers worked by hand. A node builds its local matrix from position,
 * scale and rotation, and its world matrix by way of its parents, refreshed when it is asked for.
 * A camera is placed like a node and adds view and projection matrices, whose product gives the
 * frustum its planes. Many steps reuse nodes changed by earlier ones, so their order within a test
 * matters.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/scene/camera.h"
#include "engine/scene/frustum.h"
#include "engine/scene/object3d.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

using support::ExpectEngineDeath;
// Float, to match the scene's matrices; the field-of-view test uses its own double.
constexpr float kPi = std::numbers::pi_v<float>;

// Nodes are made shared because AddChild takes a shared pointer, and the y axis is up unless a
// test builds its own.
std::shared_ptr<Object3D> Node(const char* name) {
  return std::make_shared<Object3D>(name, glm::vec3(0, 1, 0));
}

// b is the reference: entries up to 1 in size get the tolerance as it stands, larger ones in
// proportion, so 100 may be off by 1e-3. The indices are column first, as glm stores matrices.
void ExpectNear(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-5f) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(a[c][r], b[c][r], tolerance * std::max(1.0f, std::fabs(b[c][r])))
          << "[" << c << "][" << r << "]";
}

TEST(Object3D, LocalMatrixScalesAlongTheParentAxes) {
  auto node = Node("n");
  node->SetScale(2, 1, 1);
  node->RotateZ(kPi / 2);
  node->SetPosition(glm::vec3(1, 2, 3));
  // T * S * R: the rotated x axis (0, 1, 0) is not stretched; the parent's x is.
  const glm::mat4 m = node->GetMatrix();
  ExpectNear(m, glm::translate(glm::mat4(1), glm::vec3(1, 2, 3)) *
                    glm::scale(glm::mat4(1), glm::vec3(2, 1, 1)) *
                    glm::rotate(glm::mat4(1), kPi / 2, glm::vec3(0, 0, 1)));
  // The rotation turns y into (-1, 0, 0), and the scale then doubles x to -2. With the scale
  // applied before the rotation, x would be -1.
  const glm::vec4 yAxis = m * glm::vec4(0, 1, 0, 0);
  EXPECT_NEAR(yAxis.x, -2.0f, 1e-6f);
}

TEST(Object3D, WorldMatricesRefreshLazilyDownTheChain) {
  auto root = Node("root"), mid = Node("mid"), leaf = Node("leaf");
  root->AddChild(mid);
  mid->AddChild(leaf);
  root->SetPosition(glm::vec3(1, 0, 0));
  mid->RotateY(kPi / 2);
  leaf->SetPosition(glm::vec3(0, 0, 2));
  const glm::mat4 expected = root->GetMatrix() * mid->GetMatrix() * leaf->GetMatrix();
  // Reading the world matrix also refreshes it, which is why the explicit update on the next line
  // finds nothing to do.
  ExpectNear(leaf->GetWorldMatrix(), expected);
  EXPECT_FALSE(leaf->UpdateWorldMatrix());  // clean: nothing recomputed

  root->SetPosition(glm::vec3(0, 5, 0));
  // The leaf itself was not changed; the update must notice the moved root two levels up and
  // return true.
  EXPECT_TRUE(leaf->UpdateWorldMatrix());
  ExpectNear(leaf->GetWorldMatrix(), root->GetMatrix() * mid->GetMatrix() * leaf->GetMatrix());

  // A change elsewhere in the graph leaves this chain clean.
  auto sibling = Node("sibling");
  mid->AddChild(sibling);
  sibling->SetPosition(glm::vec3(9, 9, 9));
  EXPECT_FALSE(leaf->UpdateWorldMatrix());
  EXPECT_TRUE(sibling->UpdateWorldMatrix());

  mid->RemoveChild(leaf);
  EXPECT_EQ(leaf->Parent(), nullptr);
  // Without a parent the world matrix is the local one, so the old chain's transform must drop out
  // at removal.
  ExpectNear(leaf->GetWorldMatrix(), leaf->GetMatrix());
  mid->RemoveChild(leaf);  // not a child: nothing happens

  // The node itself or its root below it would close a loop: refused, the graph as it was.
  leaf->AddChild(leaf);
  mid->AddChild(root);
  EXPECT_EQ(leaf->Parent(), nullptr);
  EXPECT_EQ(root->Parent(), nullptr);
  EXPECT_TRUE(leaf->Children().empty());
  // The one child left is the sibling; the refused root was not added.
  EXPECT_EQ(mid->Children().size(), 1u);
  // A name that does not occur makes the search visit the whole graph, which would not end if a
  // loop had been made.
  EXPECT_EQ(root->FindChildByName("nothing"), nullptr);
  ExpectNear(mid->GetWorldMatrix(), root->GetMatrix() * mid->GetMatrix());
  ExpectEngineDeath(
      [] {
        auto a = Node("a"), b = Node("b"), c = Node("c");
        a->AddChild(c);
        // A node has at most one parent: it must be removed from a before b can take it.
        b->AddChild(c);
      },
      "child->parent_ == nullptr");
}

TEST(Object3D, ChildOutlivingItsParentLosesTheParentTransform) {
  auto child = Node("child");
  {
    // The parent dies at the end of this block, while the child lives on through the pointer
    // outside. The parent's end must clear the child's link to it, or the next refresh would read
    // freed memory.
    auto parent = Node("parent");
    parent->SetPosition(glm::vec3(5, 0, 0));
    parent->AddChild(child);
    child->SetPosition(glm::vec3(0, 1, 0));
    // This read stores a world matrix that includes the parent, so the checks after the block
    // would reveal a stale one.
    EXPECT_FLOAT_EQ(child->GetWorldMatrix()[3][0], 5.0f);
  }
  EXPECT_EQ(child->Parent(), nullptr);
  ExpectNear(child->GetWorldMatrix(), glm::translate(glm::mat4(1), glm::vec3(0, 1, 0)));
  child->RotateZ(kPi / 2);
  ExpectNear(child->GetWorldMatrix(), child->GetMatrix());

  // Also when nothing else changed in this thread's graphs since the child's last refresh.
  auto orphan = Node("orphan");
  {
    auto parent = Node("parent");
    parent->SetPosition(glm::vec3(5, 0, 0));
    parent->AddChild(orphan);
    EXPECT_FLOAT_EQ(orphan->GetWorldMatrix()[3][0], 5.0f);
  }
  // No setter was called on the orphan, so losing the parent must by itself make its world matrix
  // out of date.
  EXPECT_TRUE(orphan->UpdateWorldMatrix());
  ExpectNear(orphan->GetWorldMatrix(), glm::mat4(1));
}

TEST(Object3D, DeepChainsRefreshWhole) {
  std::vector<std::shared_ptr<Object3D>> chain{Node("0")};
  // Each of the 149 nodes below the first moves 1 along x, so the last one lands at 149 only if no
  // level is skipped.
  for (int i = 1; i < 150; ++i) {
    chain.push_back(Node("n"));
    chain[i - 1]->AddChild(chain[i]);
    chain[i]->SetPosition(glm::vec3(1, 0, 0));
  }
  EXPECT_FLOAT_EQ(chain.back()->GetWorldMatrix()[3][0], 149.0f);
  // A change at the very top has to reach the last node through all the levels between.
  chain[0]->SetPosition(glm::vec3(0, 2, 0));
  EXPECT_FLOAT_EQ(chain.back()->GetWorldMatrix()[3][1], 2.0f);
  EXPECT_FALSE(chain.back()->UpdateWorldMatrix());
}

TEST(Object3D, FindChildByNamePrefersDirectChildren) {
  auto root = Node("root"), a = Node("a"), deep = Node("x"), direct = Node("x");
  // The branch holding the deeper match is added first, so a plain depth-first search would return
  // that one.
  root->AddChild(a);
  a->AddChild(deep);
  root->AddChild(direct);
  EXPECT_EQ(root->FindChildByName("x"), direct);
  EXPECT_EQ(root->FindChildByName("nothing"), nullptr);
  const auto removed = root->RemoveAllChildren();
  // Only the direct children, a and the direct x, are handed back; the deeper node stays below a.
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(a->Parent(), nullptr);
}

TEST(Object3D, RotationsLookAtAndMatrices) {
  auto node = Node("n");
  node->RotateOnAxis(glm::vec3(0, 0, 1.0005f), 1.0f);  // within 0.001 of unit: used as is
  // A rotation's z part is the axis z times the sine of half the angle, so an axis used as is
  // leaves its 1.0005 in the result.
  EXPECT_NEAR(node->Quaternion().z, 1.0005f * std::sin(0.5f), 1e-6f);
  // Rotations add up, so each case starts again from none.
  node->ResetRotation();
  // This length is off by 0.01, beyond the limit, so the axis is normalised and the factor 1.01
  // must not show.
  node->RotateOnAxis(glm::vec3(0, 0, 1.01f), 1.0f);
  EXPECT_NEAR(node->Quaternion().z, std::sin(0.5f), 1e-6f);
  // A zero axis turns nothing: normalised, it made the rotation NaN, and every one after it.
  const glm::quat before = node->Quaternion();
  node->RotateOnAxis(glm::vec3(0), 1.0f);
  EXPECT_EQ(node->Quaternion(), before);

  // Looking at its own position, a node faces +z.
  node->ResetRotation();
  node->LookAt(node->Position());
  EXPECT_NEAR(glm::angle(node->Quaternion()), 0.0f, 1e-3f);

  // Up along z and the target straight ahead: x is nudged, not z.
  Object3D zUp("z", glm::vec3(0, 0, 1));
  zUp.LookAt(glm::vec3(0, 0, 5));
  // Turning +z by the node's rotation gives the direction it faces. The nudge must leave z almost
  // 1 and x slightly positive.
  const glm::vec3 forward = zUp.Quaternion() * glm::vec3(0, 0, 1);
  EXPECT_NEAR(forward.z, 1.0f, 1e-6f);
  EXPECT_GT(forward.x, 0.0f);

  // A camera points its -z at the target; its view equals glm::lookAt.
  PerspectiveCamera camera(1.0f, 1.5f, 0.1f, 100.0f);
  camera.SetPosition(glm::vec3(1, 2, 5));
  camera.LookAt(glm::vec3(0, 0, 0));
  ExpectNear(camera.GetViewMatrix(),
             glm::lookAt(glm::vec3(1, 2, 5), glm::vec3(0), glm::vec3(0, 1, 0)));

  glm::mat4 flat(1.0f);
  // glm cannot decompose a matrix whose last entry is 0. SetFromMatrix then resets the transform,
  // and the position set below makes that reset visible.
  flat[3][3] = 0.0f;
  node->SetPosition(glm::vec3(4, 4, 4));
  node->SetFromMatrix(flat);
  EXPECT_EQ(node->Position(), glm::vec3(0));
  node->SetFromMatrix(glm::translate(glm::mat4(1), glm::vec3(1, 2, 3)));
  EXPECT_EQ(node->Position(), glm::vec3(1, 2, 3));
  // The new matrix goes in front of the present one, so it scales the translation as well: z goes
  // from 3 to 6. Multiplied from the other side, z would stay 3.
  node->ApplyMatrix(glm::scale(glm::mat4(1), glm::vec3(2)));
  EXPECT_NEAR(node->Scale().x, 2.0f, 1e-6f);
  EXPECT_NEAR(node->Position().z, 6.0f, 1e-5f);

  // Values that are no number, or infinite, change nothing: taken, they made the transform NaN
  // for every change after them.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    const char* call;
    std::function<void(Object3D&)> apply;
    // The up axis is given to the constructor, so the cases with a bad one need their own node;
    // the others use y.
    glm::vec3 upAxis = glm::vec3(0, 1, 0);
  } unchanged[] = {
      {"rotate on a NaN axis", [&](Object3D& n) { n.RotateOnAxis(glm::vec3(kNaN, 0, 1), 1.0f); }},
      {"rotate by a NaN angle", [&](Object3D& n) { n.RotateOnAxis(glm::vec3(0, 0, 1), kNaN); }},
      {"rotate by an infinite angle", [&](Object3D& n) { n.RotateX(kInf); }},
      {"rotate on a world axis of NaN",
       [&](Object3D& n) { n.RotateOnWorldAxis(glm::vec3(0, kNaN, 0), 1.0f); }},
      {"rotate on a world axis by -inf",
       [&](Object3D& n) { n.RotateOnWorldAxis(glm::vec3(0, 1, 0), -kInf); }},
      {"look at a NaN point", [&](Object3D& n) { n.LookAt(glm::vec3(1, kNaN, 0)); }},
      {"look at an infinite point", [&](Object3D& n) { n.LookAt(glm::vec3(kInf, 0, 0)); }},
      {"look with no up axis", [&](Object3D& n) { n.LookAt(glm::vec3(0, 0, 9)); }, glm::vec3(0)},
      {"look with an up axis of NaN", [&](Object3D& n) { n.LookAt(glm::vec3(0, 0, 9)); },
       glm::vec3(0, kNaN, 0)},
      {"apply a NaN matrix", [&](Object3D& n) { n.ApplyMatrix(glm::mat4(kNaN)); }},
      {"apply a matrix with an infinite entry",
       [&](Object3D& n) {
         glm::mat4 m(1.0f);
         m[3][0] = kInf;
         n.ApplyMatrix(m);
       }},
  };
  for (const auto& c : unchanged) {
    SCOPED_TRACE(c.call);
    // Position, scale and rotation all differ from their defaults, so a call that resets the node
    // fails just as one that spoils it.
    Object3D kept("k", c.upAxis);
    kept.SetPosition(glm::vec3(1, 2, 3));
    kept.SetScale(2.0f);
    kept.RotateY(0.5f);
    const glm::mat4 before = kept.GetWorldMatrix();
    c.apply(kept);
    // The comparison is exact, and NaN equals nothing, so a single NaN entry fails it.
    EXPECT_EQ(kept.GetWorldMatrix(), before);
  }
  node->SetPosition(glm::vec3(4, 4, 4));
  // Unlike ApplyMatrix, which keeps the old transform, SetFromMatrix falls back to the identity.
  node->SetFromMatrix(glm::mat4(kNaN));
  EXPECT_EQ(node->GetMatrix(), glm::mat4(1.0f));
  // A null child is not added.
  node->AddChild(nullptr);
  EXPECT_TRUE(node->Children().empty());

  Object3D printed("p", glm::vec3(0, 1, 0));
  EXPECT_EQ(printed.ToString(),
            "[p position: vec3(0.000000, 0.000000, 0.000000) quaternion: quat(1.000000, "
            "{0.000000, 0.000000, 0.000000}) scale: vec3(1.000000, 1.000000, 1.000000) upAxis: "
            "vec3(0.000000, 1.000000, 0.000000)]");
}

TEST(Camera, ProjectionsEqualGlm) {
  // Half of 90 degrees has tangent 1, so the y scale is 1 and the x scale is 1 divided by the
  // aspect, 0.75. The default near and far distances are 0.01 and 2000.
  PerspectiveCamera camera(kPi / 2, 4.0f / 3.0f);
  const glm::mat4 p = camera.GetProjectionMatrix();
  EXPECT_FLOAT_EQ(p[0][0], 0.75f);
  EXPECT_FLOAT_EQ(p[1][1], 1.0f);
  EXPECT_FLOAT_EQ(p[2][2], -2000.01f / 1999.99f);
  EXPECT_FLOAT_EQ(p[3][2], -(2 * 2000 * 0.01f) / 1999.99f);
  ExpectNear(p, glm::perspective(kPi / 2, 4.0f / 3.0f, 0.01f, 2000.0f));

  camera.SetZoom(2);
  const glm::mat4 zoomed = camera.GetProjectionMatrix();
  EXPECT_FLOAT_EQ(zoomed[0][0], 1.5f);
  EXPECT_FLOAT_EQ(zoomed[1][1], 2.0f);
  camera.SetZoom(1);
  // SetZoom scales both axes, SetZoomY only the vertical one: x stays 0.75 while y doubles.
  camera.SetZoomY(2);
  EXPECT_FLOAT_EQ(camera.GetProjectionMatrix()[0][0], 0.75f);
  EXPECT_FLOAT_EQ(camera.GetProjectionMatrix()[1][1], 2.0f);
  camera.SetZoomY(1);
  camera.SetZoom(2);
  // Zoom divides the tangent of the half angle: tan(45 degrees) / 2 = 0.5.
  EXPECT_FLOAT_EQ(camera.GetEffectiveFov(), 2 * std::atan(0.5f));
  // Reading the matrix clears the dirty mark left by SetZoom, so the check below sees only what
  // SetProjectionType does.
  camera.GetProjectionMatrix();
  camera.SetProjectionType(3);
  EXPECT_FALSE(camera.IsProjectionDirty());

  OrthographicCamera ortho;
  ExpectNear(ortho.GetProjectionMatrix(), glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 2000.0f));
  EXPECT_FLOAT_EQ(ortho.GetProjectionMatrix()[3][2], -2000.1f / 1999.9f);
  // The order is left, right, top, bottom, near, far; glm::ortho takes bottom before top.
  OrthographicCamera box(2, 6, 3, 1, 1, 10);
  box.SetZoom(2);
  // Half the width and height about the centre (4, 2).
  ExpectNear(box.GetProjectionMatrix(), glm::ortho(3.0f, 5.0f, 1.5f, 2.5f, 1.0f, 10.0f));

  PerspectiveCamera eye(1.0f, 1.0f);
  eye.SetPosition(glm::vec3(0, 0, 5));
  ExpectNear(eye.GetViewMatrix(), glm::translate(glm::mat4(1), glm::vec3(0, 0, -5)));
}

TEST(Frustum, PlanesMatchTheReferenceAndClassifyPoints) {
  PerspectiveCamera camera(1.0f, 1.5f, 0.1f, 100.0f);
  camera.SetPosition(glm::vec3(1, 2, 5));
  camera.LookAt(glm::vec3(0));
  Frustum frustum;
  // With the view included, the planes come out in world space, so points are tested without a
  // transform.
  frustum.SetFromMatrix(camera.GetProjectionMatrix() * camera.GetViewMatrix());
  // From numpy: the same projection and look-at built independently, rows combined per plane.
  const float expected[6][4] = {
      {-0.1825742f, -0.3651484f, -0.9128709f, -5.3772256f},
      {0.1825742f, 0.3651484f, 0.9128709f, -94.5227744f},
      {0.6427341f, -0.2314409f, -0.7302931f, -3.4716130f},
      {-0.8741750f, -0.2314409f, -0.4269112f, -3.4716130f},
      {-0.0246857f, -0.9920464f, -0.1234287f, -2.6259218f},
      {-0.1503757f, 0.6419234f, -0.7518786f, -2.6259218f},
  };
  // The planes run near, far, left, right, top, bottom, with normals pointing inward. A point is
  // inside when its dot product with each normal is at least the plane's distance: the origin
  // gives 0, above all six negative distances.
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(frustum.planes[i].normal[k], expected[i][k], 1e-5f);
    // The far plane is a difference of nearly equal rows: float keeps about five digits.
    EXPECT_NEAR(frustum.planes[i].distance, expected[i][3], 5e-5f * std::fabs(expected[i][3]));
  }
  EXPECT_TRUE(frustum.IsPointInside(glm::vec3(0)));
  EXPECT_FALSE(frustum.IsPointInside(glm::vec3(1, 2, 6)));  // behind the camera
  // The centre lies about 1.01 behind the near plane, so a radius of 2 reaches inside and a radius
  // of 0 does not.
  EXPECT_TRUE(frustum.IntersectsSphere(glm::vec3(1, 2, 6), 2.0f));
  EXPECT_FALSE(frustum.IntersectsSphere(glm::vec3(1, 2, 6), 0.0f));

  // A point on a plane is inside.
  Frustum box;
  // The box spans z from -1 to -3, as the view looks along -z, and the point tested next lies on
  // its right side at x = 1.
  box.SetFromMatrix(glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 3.0f));
  EXPECT_TRUE(box.IsPointInside(glm::vec3(1, 0, -2)));
  EXPECT_FALSE(box.IsPointInside(glm::vec3(1.001f, 0, -2)));

  // A camera whose far plane is at 0 has a near side without direction, which culls nothing; it
  // stopped the process. The other sides still cull.
  PlaneT<float> none;
  none.Set(0, 0, 0, 1);
  EXPECT_EQ(none.normal, glm::vec3(0));
  // The distance must become 0 along with the normal: any point then gives 0 >= 0 and counts as
  // inside, whereas a kept 1 would shut out everything.
  EXPECT_EQ(none.distance, 0.0f);
  PerspectiveCamera touching(1.0f, 1.0f, 0.01f, 0.0f);
  Frustum open;
  open.SetFromMatrix(touching.GetProjectionMatrix() * touching.GetViewMatrix());
  // With near 0.01 and far 0 the two matrix rows that form plane 0 cancel out, which leaves no
  // normal.
  EXPECT_EQ(open.planes[0].normal, glm::vec3(0));
  EXPECT_TRUE(open.IsPointInside(glm::vec3(0, 0, -50)));
  EXPECT_TRUE(open.IsPointInside(glm::vec3(0, 0, -500)));
  EXPECT_FALSE(open.IsPointInside(glm::vec3(0, 0, 1)));
  // At depth 50 the half width is 50 * tan(0.5), about 27.3, so x = 60 is outside the right plane.
  EXPECT_FALSE(open.IsPointInside(glm::vec3(60, 0, -50)));
}

TEST(FieldOfView, ConversionsBetweenViewAndSphere) {
  const double pi = std::numbers::pi;
  // From the sphere's centre, distance 0, the view angle and the sphere angle are the same.
  EXPECT_DOUBLE_EQ(ViewFovToSphereFov(1.2, 0), 1.2);
  EXPECT_NEAR(SphereFovToViewFov(1.2, 0), 1.2, 1e-12);
  EXPECT_NEAR(ViewFovToSphereFovByRay(1.2, 0), 1.2, 1e-12);
  // Inside the sphere the closed form and the ray agree.
  for (double d : {0.2, 0.5, 0.9})
    EXPECT_NEAR(ViewFovToSphereFovByRay(1.0, d), ViewFovToSphereFov(1.0, d), 1e-9) << d;
  // The sphere has radius 1. A ray at half of 2.0 from distance 3 passes the centre at 3 * sin(1),
  // about 2.52, so it misses and the result is -1.
  EXPECT_EQ(ViewFovToSphereFovByRay(2.0, 3.0), -1);
  EXPECT_DOUBLE_EQ(SphereViewFovFromDistance(1), pi);
  // A viewer inside the sphere sees no rim, and the answer is 0; on the surface, at distance 1, it
  // is pi.
  EXPECT_EQ(SphereViewFovFromDistance(0.5), 0);
  EXPECT_DOUBLE_EQ(HiddenSphereFovFromDistance(2), 2 * std::asin(0.5) + pi);
  // Seen from outside, the sphere's rim subtends its own view angle.
  const double x = 3;
  // At distance 0 the conversion hands back its input, here 2 * asin(1/3), about 0.68.
  EXPECT_NEAR(SphereFovToViewFov(HiddenSphereFovFromDistance(x) - pi, 0),
              HiddenSphereFovFromDistance(x) - pi, 1e-12);
}

}  // namespace
}  // namespace qelengine
