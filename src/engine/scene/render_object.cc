/*
 * Binds drawable nodes to an application context and hands each render step down from groups to
 * their members. Binding starts with a direct Init, or with AddChild, whose OnObjectAdded borrows
 * the context of a bound ancestor; both run SetupResources. The viewport of a pass is held from
 * OnBeforeRenderPass until OnAfterRenderPass clears it, so drawing that reads it belongs between
 * the two.
 */
#include "engine/scene/render_object.h"

#include "engine/core/app_context.h"
#include "engine/core/check.h"
#include "engine/core/log.h"
#include "engine/gfx/gfx.h"

namespace qelengine {

RenderObject::RenderObject(std::string name, const glm::vec3& upAxis)
    : Object3D(std::move(name), upAxis) {}

// Resources can be destroyed only while the graphics object is still valid; after that the
// destructor just logs a warning. Objects should therefore go before the graphics they were bound
// to.
RenderObject::~RenderObject() {
  if (initialized_ && resourceLabel_.IsValid()) {
    Gfx& graphics = gfx();
    if (graphics.IsValid()) {
      graphics.DestroyResources(resourceLabel_);
      resourceLabel_ = ResourceLabel();
      initialized_ = false;
      destructed_ = true;
    } else {
      Log::Warn("RenderObject destruct after gfx discarded! (RenderObject: %p, name: %s)\n",
                static_cast<void*>(this), name_.c_str());
    }
  }
}

void RenderObject::checkAlive(const char* operation) const {
  if (destructed_)
    QEL_ERROR(
        "FATAL ERROR: RenderObject %s: after destructing. Maybe object destruct without removing "
        "from object group?\n",
        operation);
}

Gfx& RenderObject::gfx() const {
  QEL_ASSERT(this->appContext_);
  return *appContext_->gfx();
}

bool RenderObject::IsCamera() {
  checkAlive("IsCamera");
  return false;
}

bool RenderObject::IsRenderObject() {
  checkAlive("IsRenderObject");
  return true;
}

int RenderObject::Init(AppContext* ctx) {
  checkAlive("Init");
  // A failed set-up counts as bound too: the same context gets the stored error back and
  // SetupResources is not tried again.
  if (initialized_ && appContext_ == ctx) return setupResult_;
  // Bound before to another context: its resources would be lost with the old label.
  if (initialized_ && resourceLabel_.IsValid() && appContext_ && appContext_->gfx()->IsValid())
    appContext_->gfx()->DestroyResources(resourceLabel_);
  // Flag and context are set before SetupResources, so that children added during the set-up
  // already find this object as a bound ancestor, and so that gfx() has a context to work with.
  initialized_ = true;
  appContext_ = ctx;
  Gfx& graphics = gfx();
  // What SetupResources creates between the push and the pop falls under this object's label, the
  // one the destructor later destroys.
  graphics.PushResourceLabel();
  setupResult_ = SetupResources();
  resourceLabel_ = graphics.PopResourceLabel();
  return setupResult_;
}

void RenderObject::OnObjectAdded() {
  checkAlive("OnObjectAdded");
  QEL_ASSERT(Parent() != nullptr);
  // Unbound render objects on the way up are skipped along with plain nodes. With no bound
  // ancestor nothing happens, and the object waits for a later Init.
  for (Object3D* node = Parent(); node != nullptr; node = node->Parent()) {
    if (!node->IsRenderObject()) continue;
    RenderObject* ancestor = static_cast<RenderObject*>(node);
    if (!ancestor->initialized_) continue;
    Log::Info("RenderObject(%s) OnObjectAdded: Init\n", name_.c_str());
    Init(ancestor->appContext_);
    // Comes after Init because the descent enters only members that are already bound to this
    // context.
    PassOnToPlainChildren();
    return;
  }
}

void RenderObject::PassOnToPlainChildren() {
  // A group's set-up binds its members, and they in turn pass it on; render objects under plain
  // children hear of it here. A render child that the set-up left unbound keeps what is below it.
  for (const std::shared_ptr<Object3D>& child : children_) {
    if (!child->IsRenderObject()) {
      child->OnObjectAdded();
      continue;
    }
    auto* member = static_cast<RenderObject*>(child.get());
    if (member->initialized_ && member->appContext_ == appContext_) member->PassOnToPlainChildren();
  }
}

void RenderObject::OnBeforeRenderPass(Camera*, const glm::vec4& viewport) {
  checkAlive("OnBeforeRenderPass");
  if (!initialized_) {
    Log::Warn(
        "RenderObject not init, can't render RenderObject: %p, name: %s). You must call Init() "
        "after Render Object constructed\n",
        static_cast<void*>(this), name_.c_str());
    return;
  }
  if (visible) passViewport_ = viewport;
}

void RenderObject::OnAfterRenderPass(Camera*) {
  checkAlive("OnAfterRenderPass");
  if (visible) passViewport_ = glm::vec4(0.0f);
}

RenderObject* RenderObject::FindScene() const {
  // The walk begins at the parent, so a scene does not find itself.
  for (Object3D* node = Parent(); node != nullptr; node = node->Parent()) {
    if (!node->IsRenderObject()) continue;
    RenderObject* object = static_cast<RenderObject*>(node);
    if (object->IsScene()) return object;
  }
  return nullptr;
}

namespace {

// The cast relies on IsRenderObject being true only for classes derived from RenderObject. The
// list is iterated in place, so f must not add or remove children of the same node.
template <class F>
void forMembers(const std::vector<std::shared_ptr<Object3D>>& children, bool visibleOnly,
                const F& f) {
  for (const std::shared_ptr<Object3D>& child : children) {
    if (!child->IsRenderObject()) continue;
    RenderObject* member = static_cast<RenderObject*>(child.get());
    if (visibleOnly && !member->visible) continue;
    f(*member);
  }
}

}  // namespace

// The group's own set-up comes first, and its failure leaves the members untouched. Hidden members
// are bound as well, ready to be shown later. One failing member does not stop the rest, and the
// last error wins: results 0, 3, 0, 5 return 5.
int RenderObjectGroup::Init(AppContext* ctx) {
  int result = RenderObject::Init(ctx);
  if (result != 0) return result;
  forMembers(children_, false, [&](RenderObject& member) {
    if (const int r = member.Init(ctx); r != 0) result = r;
  });
  return result;
}

void RenderObjectGroup::OnBeforeRenderPass(Camera* camera, const glm::vec4& viewport) {
  // Hidden groups return before reaching any member, so a visible member below one gets no
  // viewport either.
  if (!visible) return;
  forMembers(children_, true,
             [&](RenderObject& member) { member.OnBeforeRenderPass(camera, viewport); });
  RenderObject::OnBeforeRenderPass(camera, viewport);
}

void RenderObjectGroup::OnAfterRenderPass(Camera* camera) {
  if (!visible) return;
  forMembers(children_, true, [&](RenderObject& member) { member.OnAfterRenderPass(camera); });
  RenderObject::OnAfterRenderPass(camera);
}

int RenderObjectGroup::OnRender(Camera* camera) {
  if (!visible) return 0;
  int result = 0;
  forMembers(children_, true, [&](RenderObject& member) {
    if (const int r = member.OnRender(camera); r != 0) result = r;
  });
  return result;
}

int Scene::OnRender(Camera* camera) {
  if (!visible) return 0;
  // Needs a bound context, as gfx() asserts one, and must precede the members' drawing for them to
  // land in this viewport.
  gfx().ApplyViewPort(viewport[0], viewport[1], viewport[2], viewport[3], false);
  return RenderObjectGroup::OnRender(camera);
}

}  // namespace qelengine
