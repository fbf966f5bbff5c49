/*
 * Checks how the display manager hands out subscriber ids and walks its handlers when the display
 * is modified or updated, including a handler that unsubscribes itself and subscribes another in
 * mid-walk.
 */
#include <vector>

#include <gtest/gtest.h>

#include "engine/gfx/display/display_mgr_base.h"

namespace qelengine {
namespace {

TEST(DisplayMgrBase, HandlersRunInIdOrderAndMayUnsubscribeWhileCalled) {
  _priv::displayMgrBase display;
  display.SetupDisplay(GfxSetup::Window(320, 200, "t"), _priv::gfxPointers());
  std::vector<int> calls;
  // Captured by reference, since the handler's own id is known only once Subscribe has returned.
  uint32_t self = 0;
  EXPECT_EQ(display.Subscribe([&](const GfxEvent& e) {
    calls.push_back(0);
    EXPECT_EQ(e.DisplayInfo.FramebufferWidth, 640);
  }),
            0u);
  self = display.Subscribe([&](const GfxEvent&) {
    calls.push_back(1);
    display.Unsubscribe(self);
    display.Subscribe([&](const GfxEvent&) { calls.push_back(9); });
  });
  EXPECT_EQ(self, 1u);
  display.Subscribe([&](const GfxEvent&) { calls.push_back(2); });
  // No handler has id 77: the call must disturb nothing, and the next id is still 3.
  display.Unsubscribe(77);
  EXPECT_EQ(display.Subscribe(_priv::displayMgrBase::Handler()), 3u);

  display.ModifyDisplay(GfxSetup::Window(640, 480, "t"));
  EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
  // The handlers changed during the walk take effect afterwards; the update reports the new size
  // once.
  calls.clear();
  display.UpdateDisplay();
  EXPECT_EQ(calls, (std::vector<int>{0, 2, 9}));
  calls.clear();
  display.UpdateDisplay();
  EXPECT_TRUE(calls.empty());
  display.DiscardDisplay();
}

}  // namespace
}  // namespace qelengine
