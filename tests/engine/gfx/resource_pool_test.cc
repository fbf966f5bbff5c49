/*
 * Exercises the slot pools directly and then through the graphics module's setup, without needing
 * a GL context. A test takes an id with AllocId, binds it to a setup record and a state with
 * Assign, and gives the slot back with Unassign; Lookup, Get and QueryState show what an id still
 * reaches. An id joins a slot index to a stamp that grows with each allocation, and that stamp
 * tells an id from an earlier use of a slot apart from the current one.
 */
#include <gtest/gtest.h>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/resource/resource_pool.h"
#include "engine/gfx/resource/resources.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

using _priv::texturePool;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(ResourcePool, FreshPoolHasEverySlotFree) {
  _priv::meshPool pool;
  pool.Setup(GfxResourceType::Mesh, 5);
  EXPECT_EQ(pool.NumSlots(), 5);
  EXPECT_EQ(pool.NumFreeSlots(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(pool.SlotAt(i).Id.IsValid());
    EXPECT_EQ(pool.SlotAt(i).State, ResourceState::Initial);
    EXPECT_EQ(pool.SlotAt(i).buffers[1].numSlots, 1);
  }
  const Id id = pool.AllocId();
  EXPECT_EQ(id.slot(), 0);
  EXPECT_EQ(id.stamp(), 0u);
  EXPECT_EQ(id.type(), GfxResourceType::Mesh);
}

TEST(ResourcePool, FreedSlotsAreReusedFirstInFirstOut) {
  texturePool pool;
  pool.Setup(GfxResourceType::Texture, 3);
  const Id first = pool.AllocId();
  pool.Assign(first, TextureSetup(), ResourceState::Setup);
  pool.Unassign(first);
  const Id second = pool.AllocId();
  EXPECT_EQ(second.slot(), 1);
  // The stamp counts allocations across the pool, so slot 1 starts with stamp 1 though it was not
  // used before.
  EXPECT_EQ(second.stamp(), 1u);
  pool.Assign(second, TextureSetup(), ResourceState::Setup);
  pool.Unassign(second);
  // From here on the ids are allocated but not assigned. AllocId alone takes a slot off the free
  // list, which is why the count below reaches 0.
  EXPECT_EQ(pool.AllocId().slot(), 2);
  // Slot 0 went back first, so it comes out before slot 1.
  EXPECT_EQ(pool.AllocId().slot(), 0);
  EXPECT_EQ(pool.AllocId().slot(), 1);
  EXPECT_EQ(pool.NumFreeSlots(), 0);
}

TEST(ResourcePool, StaleIdFailsEveryComparison) {
  texturePool pool;
  pool.Setup(GfxResourceType::Texture, 1);
  const Id old = pool.AllocId();
  pool.Assign(old, TextureSetup::RenderTarget2D(4, 4), ResourceState::Setup);
  EXPECT_EQ(pool.Lookup(old), nullptr);  // not yet valid
  pool.UpdateState(old, ResourceState::Valid);
  ASSERT_NE(pool.Lookup(old), nullptr);
  EXPECT_TRUE(pool.Lookup(old)->Setup.IsRenderTarget);
  pool.Unassign(old);

  // With one slot the pool must hand out slot 0 again. The stamp goes from 0 to 1, so old and
  // reused name the same slot but differ as ids.
  const Id reused = pool.AllocId();
  ASSERT_EQ(reused.slot(), old.slot());
  pool.Assign(reused, TextureSetup(), ResourceState::Valid);
  EXPECT_EQ(pool.Lookup(old), nullptr);
  EXPECT_EQ(pool.QueryState(old), ResourceState::InvalidState);
  EXPECT_EQ(pool.Lookup(Id::InvalidId()), nullptr);

  CaptureStdout();
  // Both calls must leave the slot alone apart from the message: reused still resolves afterwards
  // and no slot has returned to the free list.
  pool.Unassign(old);
  pool.UpdateState(old, ResourceState::Failed);
  EXPECT_EQ(GetCapturedStdout(),
            "ResourcePool::Unassign(): id not in pool (type: '0', slot: '0')\n"
            "ResourcePool::UpdateState(): id not in pool (type: '0', slot: '0')\n");
  EXPECT_EQ(pool.Lookup(reused), &pool.SlotAt(0));
  EXPECT_EQ(pool.NumFreeSlots(), 0);
}

TEST(ResourcePool, LastAllocSlotFallsBackPastTrailingFreeSlots) {
  _priv::shaderPool pool;
  pool.Setup(GfxResourceType::Shader, 8);
  Id ids[4];
  for (Id& id : ids) {
    id = pool.AllocId();
    pool.Assign(id, ShaderSetup(), ResourceState::Valid);
  }
  EXPECT_EQ(pool.LastAllocSlot(), 3);
  pool.Unassign(ids[1]);
  EXPECT_EQ(pool.LastAllocSlot(), 3);
  // Slot 3 is still in use, so freeing 1 and then 2 leaves the mark at 3. Freeing 3 moves it down
  // past the free slots 2 and 1 to slot 0.
  pool.Unassign(ids[2]);
  EXPECT_EQ(pool.LastAllocSlot(), 3);
  pool.Unassign(ids[3]);
  EXPECT_EQ(pool.LastAllocSlot(), 0);
}

TEST(ResourcePool, StateChangesRecordTheFrame) {
  _priv::pipelinePool pool;
  pool.Setup(GfxResourceType::Pipeline, 2);
  const Id id = pool.AllocId();
  pool.Assign(id, PipelineSetup(), ResourceState::Pending);
  // Two updates bring the pool's frame count to 2, which UpdateState stores along with the new
  // state.
  pool.Update();
  pool.Update();
  pool.UpdateState(id, ResourceState::Failed);
  EXPECT_EQ(pool.SlotAt(id.slot()).StateFrame, 2u);
  EXPECT_EQ(pool.QueryState(id), ResourceState::Failed);
  // Lookup gives out valid resources only, while Get returns the slot of a matching id in its
  // failed state too.
  EXPECT_EQ(pool.Lookup(id), nullptr);
  EXPECT_EQ(pool.Get(id), &pool.SlotAt(id.slot()));
}

TEST(ResourcePool, ThousandCyclesLeaveThePoolFull) {
  _priv::renderPassPool pool;
  pool.Setup(GfxResourceType::RenderPass, 4);
  for (int i = 0; i < 1000; ++i) {
    const Id id = pool.AllocId();
    pool.Assign(id, PassSetup(), ResourceState::Valid);
    pool.Unassign(id);
  }
  EXPECT_EQ(pool.NumFreeSlots(), 4);
  EXPECT_EQ(pool.NumUsedSlots(), 0);
  // The cycles used stamps 0 to 999, spread over the four slots, so the next id carries 1000.
  EXPECT_EQ(pool.AllocId().stamp(), 1000u);
  pool.Discard();
  EXPECT_FALSE(pool.IsValid());
  EXPECT_EQ(pool.NumSlots(), 0);
}

// The slot header and a setup record, without the size of a real resource class.
struct SmallResource {
  // The type is written in full because the member takes the same name inside the class.
  qelengine::Id Id;
  ResourceState::Code State = ResourceState::Initial;
  uint32_t StateFrame = 0;
  int Setup = 0;
};

TEST(ResourcePool, SixteenBitSlotIndicesBoundThePoolSize) {
  // 65,535 slots, handed out in order up to the highest 16-bit index below the all-ones one.
  ResourcePool<SmallResource, int> pool;
  pool.Setup(GfxResourceType::Texture, 65535);
  EXPECT_EQ(pool.NumFreeSlots(), 65535);
  Id last;
  for (int32_t i = 0; i < 65535; ++i) last = pool.AllocId();
  EXPECT_EQ(last.slot(), 65534);
  EXPECT_EQ(pool.LastAllocSlot(), 65534);
  EXPECT_EQ(pool.NumFreeSlots(), 0);
  pool.Assign(last, 7, ResourceState::Valid);
  ASSERT_NE(pool.Lookup(last), nullptr);
  EXPECT_EQ(pool.Lookup(last)->Setup, 7);

  for (const int32_t size : {0, 65536}) {
    SCOPED_TRACE(size);
    // 0 fails the first half of the condition, and 65536, one above the largest size, fails the
    // second.
    support::ExpectEngineDeath(
        [size] {
          ResourcePool<SmallResource, int> refused;
          refused.Setup(GfxResourceType::Texture, size);
        },
        "(size > 0) && (size <= ");
  }
}

// Refused before any display is asked for, so no GL context is needed.
TEST(ResourcePool, AModuleAskingForAPoolSizeOutsideTheSixteenBitsIsNotSetUp) {
  AppContext context;
  context.core()->Setup();
  const struct {
    GfxResourceType::Code type;
    int32_t size;
    const char* line;
  } cases[] = {
      {GfxResourceType::Shader, 0,
       "Gfx::Setup failed. Shader pool size 0 is outside 1 to 65535.\n"},
      {GfxResourceType::Texture, -4,
       "Gfx::Setup failed. Texture pool size -4 is outside 1 to 65535.\n"},
      {GfxResourceType::RenderPass, 65536,
       "Gfx::Setup failed. RenderPass pool size 65536 is outside 1 to 65535.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    GfxSetup setup = GfxSetup::Offscreen();
    setup.ResourcePoolSize[c.type] = c.size;
    CaptureStdout();
    // One module serves every case, since a refused Setup leaves it invalid and the next call
    // starts over.
    context.gfx()->Setup(setup);
    EXPECT_EQ(GetCapturedStdout(), c.line);
    EXPECT_FALSE(context.gfx()->IsValid());
  }
  context.core()->Discard();
}

TEST(ResourceClasses, ClearReturnsEveryFieldToItsDefault) {
  _priv::shader shd;
  for (int32_t location : shd.uniformMappings) EXPECT_EQ(location, -1);
  // Fragment index 2 becomes 10 and index 3 becomes 7, offsets of 8 for samplers and 4 for uniform
  // blocks.
  EXPECT_EQ(_priv::shader::samplerIndex(ShaderStage::FS, 2), 10);
  EXPECT_EQ(_priv::shader::uniformIndex(ShaderStage::FS, 3), 7);

  _priv::texture tex;
  tex.glTextures[1] = 5;
  tex.numSlots = 2;
  tex.updateFrameIndex = 3;
  tex.Setup.Width = 99;
  tex.Clear();
  EXPECT_EQ(tex.glTextures[1], 0u);
  EXPECT_EQ(tex.numSlots, 1);
  EXPECT_EQ(tex.updateFrameIndex, -1);
  EXPECT_EQ(tex.Setup.Width, 1);
  EXPECT_EQ(tex.textureAttrs.ColorFormat, PixelFormat::InvalidPixelFormat);
  EXPECT_EQ(tex.textureAttrs.Type, TextureType::InvalidTextureType);
}

}  // namespace
}  // namespace qelengine
