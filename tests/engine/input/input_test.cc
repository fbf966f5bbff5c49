/*
 * Drives the input module end to end and checks the events its subscribers receive and the state
 * its queries report. Qt events go to a bridge on the test thread, which plays the GUI thread. The
 * bridge posts closures to the core's looper, and the engine thread turns them into input events
 * that the fixture's subscriber records. Other tests skip that path and call the manager directly,
 * so the subscribers run on the calling thread and no engine thread is needed. Since the record is
 * a plain vector, a test reads it only once the engine thread has been joined or when none was
 * started.
 */
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/core/qt/gl_qt_bridge.h"
#include "engine/input/input.h"
#include "engine/input/input_mgr.h"
#include "support/wait.h"

namespace qelengine {
namespace {

using _priv::glQtBridge;

// The host's application as the bridge sees it: no frames, only the context.
class HostApp : public glQtBridge::RenderApp {
 public:
  explicit HostApp(AppContext* context) : context(context) {}
  AppContext* appContext() override { return context; }
  bool initialize() override { return true; }
  int renderFrame() override { return 0; }

 private:
  // Borrowed, not owned. The fixture declares its context before the app, so the context is
  // destroyed after it.
  AppContext* context;
};

// An engine with its input module behind a bridge. The test thread plays the host's GUI thread;
// the engine thread runs the core's looper.
class InputHost : public testing::Test {
 protected:
  // The engine thread is not started here, so a test can post or discard first and then decide
  // when the closures run. The subscription is in place before any thread starts, so the first
  // event is already recorded.
  void SetUp() override {
    context.core()->Setup();
    bridge.setApp(&app);
    context.input()->Setup(&context, InputSetup());
    // Kept so that tests can check how ids are numbered and can hand a stale id to a discarded
    // module.
    subscription = context.input()->SubscribeEvents([this](const InputEvent& event) {
      events.push_back(event);
      // Incremented after the push, so a thread that reads count as n knows that n events have
      // been stored.
      ++count;
    });
  }
  // The looper stops first, so no closure runs while the modules are taken down. Input goes before
  // core because its per-frame reset hangs on a loop the core owns. Tests that discard the input
  // module themselves are covered by the IsValid check.
  void TearDown() override {
    StopEngine();
    if (context.input()->IsValid()) context.input()->Discard();
    context.core()->Discard();
  }

  // May be called again after StopEngine. Calling it while the thread is still joinable would end
  // the process, because assigning to a joinable std::thread calls std::terminate.
  void StartEngine() {
    engine = std::thread([this] { context.core()->RunLooper(); });
  }
  // Runs everything posted so far, then stops the engine thread.
  void StopEngine() {
    // Makes a second call harmless: TearDown calls this even when the test has already stopped the
    // engine or never started it.
    if (!engine.joinable()) return;
    // The quit request is itself a closure, so it takes its turn behind the ones posted earlier.
    // Quitting directly from this thread could cut those off.
    context.core()->PostClosure([this] { context.core()->QuitLooper(); });
    // The join also makes the engine thread's writes to events visible here, so the vector can be
    // read without a lock afterwards.
    engine.join();
  }

  // The code tells the bridge how to treat the event, separately from the Qt type. The tests pair
  // 0 with a press, 1 with a release, 3 with a move and 4 with a wheel event. The event lives on
  // the stack, so the bridge has to take what it needs before dispatch returns.
  void Mouse(int code, QEvent::Type type, QPoint position, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
    QMouseEvent event(type, position, button, buttons, Qt::NoModifier);
    bridge.dispatchMouseEvent(code, &event);
  }
  // Code 0 is a press and any other code builds a release. Inside the fixture, Key(...) calls this
  // helper while Key::A still names the engine's key type, since lookup before :: ignores
  // functions.
  void Key(int code, int qtKey) {
    QKeyEvent event(code == 0 ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, Qt::NoModifier);
    bridge.dispatchKeyEvent(code, &event);
  }
  // Waits until the engine has seen `n` events, then for some milliseconds more, so that the
  // velocity trackers see the samples apart.
  void AwaitEvents(int n) {
    // Polls the atomic count rather than events.size(), which would race with the engine thread. A
    // failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(support::WaitFor([&] { return count >= n; }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }

  std::vector<int32_t> Types() const {
    std::vector<int32_t> types;
    for (const auto& event : events) types.push_back(event.Type);
    return types;
  }

  // Declared first and therefore destroyed last, after the app and the bridge that refer to it.
  AppContext context;
  HostApp app{&context};
  glQtBridge bridge;
  int32_t subscription = 0;
  std::vector<InputEvent> events;  // written on the engine thread
  std::atomic<int> count{0};
  // Has to be joined before the fixture is destroyed, as the destructor of a joinable std::thread
  // ends the process. TearDown sees to that.
  std::thread engine;
};

using Type = InputEventType;

// The awaited counts follow the expected list: the press gives 1 event, the first move adds
// MouseMove and PanningStarted for 3, and the second adds MouseMove and Panning for 5. The release
// adds the last three, which StopEngine flushes. Waiting between the samples puts time between
// them, which the fling's velocity depends on.
TEST_F(InputHost, ALeftDragGivesPanEventsAndAFling) {
  StartEngine();
  Mouse(0, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  AwaitEvents(1);
  Mouse(3, QEvent::MouseMove, {30, 10}, Qt::NoButton, Qt::LeftButton);
  AwaitEvents(3);
  Mouse(3, QEvent::MouseMove, {40, 10}, Qt::NoButton, Qt::LeftButton);
  AwaitEvents(5);
  Mouse(1, QEvent::MouseButtonRelease, {40, 10}, Qt::LeftButton, Qt::NoButton);
  StopEngine();

  const std::vector<int32_t> expected = {
      Type::MouseButtonDown, Type::MouseMove,     Type::PanningStarted, Type::MouseMove,
      Type::Panning,         Type::MouseButtonUp, Type::PanningEnded,   Type::Fling};
  ASSERT_EQ(Types(), expected);
  EXPECT_EQ(events[0].Button, MouseButton::Left);
  EXPECT_EQ(events[2].TouchStartPosition[0], glm::vec2(10, 10));
  EXPECT_EQ(events[2].TouchPosition[0], glm::vec2(30, 10));
  // Movement is counted from the previous sample, not from the start of the pan: 40 - 30 = 10.
  EXPECT_EQ(events[4].TouchMovement[0], glm::vec2(10, 0));
  EXPECT_EQ(events[6].TouchPosition[0], glm::vec2(40, 10));
  EXPECT_EQ(events[7].FlingStartPosition[0], glm::vec2(10, 10));
  EXPECT_EQ(events[7].FlingPosition[0], glm::vec2(40, 10));
  // Only the direction is fixed. The size of the velocity depends on how long the waits really
  // took.
  EXPECT_GT(events[7].Velocity.x, 0.0f);
  EXPECT_EQ(events[7].Velocity.y, 0.0f);
  EXPECT_FALSE(context.input()->MouseButtonPressed(MouseButton::Left));
}

// The table is not one to one by name: the digit 1 arrives as Kp1, minus as KpSubtract and either
// shift as RightShift. A Qt key without an engine counterpart still produces events, carrying
// InvalidKey.
TEST_F(InputHost, QtKeysTranslateThroughTheTable) {
  const struct {
    int qtKey;
    int32_t engineKey;
  } cases[] = {
      {Qt::Key_1, Key::Kp1},
      {Qt::Key_Shift, Key::RightShift},
      {Qt::Key_Return, Key::Enter},
      {Qt::Key_Enter, Key::KpEnter},
      {Qt::Key_A, Key::A},
      {Qt::Key_F25, Key::F25},
      {Qt::Key_Minus, Key::KpSubtract},
      {Qt::Key_Super_L, Key::LeftSuper},
      {Qt::Key_Menu, Key::Menu},
      {Qt::Key_Launch0, Key::InvalidKey},
  };
  StartEngine();
  for (const auto& c : cases) {
    Key(0, c.qtKey);
    Key(1, c.qtKey);
  }
  StopEngine();
  ASSERT_EQ(events.size(), 2 * std::size(cases));
  // Each case posted a press and then a release, so case i owns events 2i and 2i + 1.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].qtKey);
    EXPECT_EQ(events[2 * i].Type, Type::KeyDown);
    EXPECT_EQ(events[2 * i].KeyCode, cases[i].engineKey);
    EXPECT_EQ(events[2 * i + 1].Type, Type::KeyUp);
    EXPECT_EQ(events[2 * i + 1].KeyCode, cases[i].engineKey);
    // The down and up flags last until the per-frame reset, so after the run a key reports KeyUp
    // while it is no longer pressed.
    EXPECT_TRUE(context.input()->KeyUp(cases[i].engineKey));
    EXPECT_FALSE(context.input()->KeyPressed(cases[i].engineKey));
  }
  // The down flag outlives the release in the same way, and InvalidKey has a slot of its own in
  // the key state.
  EXPECT_TRUE(context.input()->KeyDown(Key::InvalidKey));
}

TEST_F(InputHost, PositionsScaleByTheDevicePixelRatioAndWheelStepsBy120) {
  context.SetDevicePixelRatio(1.5);
  StartEngine();
  // Scaled by 1.5, (3, 5) becomes (4.5, 7.5) and rounds to (5, 8), the position that the next move
  // is measured from.
  Mouse(0, QEvent::MouseButtonPress, {3, 5}, Qt::MiddleButton, Qt::MiddleButton);
  Mouse(3, QEvent::MouseMove, {7, 9}, Qt::NoButton, Qt::MiddleButton);
  Mouse(0, QEvent::MouseButtonPress, {1, 1}, Qt::BackButton, Qt::BackButton);
  // A wheel event with a zero angle delta must not yield a MouseScroll, so this one is missing
  // from the expected list.
  QWheelEvent still(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 0), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  bridge.dispatchMouseEvent(4, &still);
  QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(240, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  bridge.dispatchMouseEvent(4, &wheel);
  StopEngine();
  // The middle button never starts a pan; the back button is no mouse button of ours.
  ASSERT_EQ(Types(),
            (std::vector<int32_t>{Type::MouseButtonDown, Type::MouseMove, Type::MouseScroll}));
  EXPECT_EQ(events[0].Button, MouseButton::Middle);
  EXPECT_EQ(events[1].MousePosition, glm::vec2(11, 14));  // 10.5 and 13.5 round away from zero
  EXPECT_EQ(events[1].MouseMovement, glm::vec2(6, 6));    // from (5, 8)
  // 240 / 120 = 2 steps on x and -120 / 120 = -1 on y, with the sign kept.
  EXPECT_EQ(events[2].ScrollMovement, glm::vec2(2, -1));
}

// The bridge has to check the type of the event before it casts, since the code and the event come
// in separately. Mismatched pairs and null events must leave no trace, so the one valid wheel at
// the end is the only event recorded.
TEST_F(InputHost, EventsOfAnotherKindThanTheirCodeAreIgnored) {
  StartEngine();
  QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(240, -120), Qt::LeftButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QMouseEvent press(QEvent::MouseButtonPress, {3, 5}, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  for (int code = 0; code <= 3; ++code) bridge.dispatchMouseEvent(code, &wheel);
  bridge.dispatchMouseEvent(4, &press);
  bridge.dispatchMouseEvent(4, &key);
  for (int code = 0; code <= 4; ++code) bridge.dispatchMouseEvent(code, nullptr);
  bridge.dispatchKeyEvent(0, nullptr);
  // What follows is heard as ever.
  bridge.dispatchMouseEvent(4, &wheel);
  StopEngine();
  ASSERT_EQ(Types(), (std::vector<int32_t>{Type::MouseScroll}));
  EXPECT_EQ(events[0].ScrollMovement, glm::vec2(2, -1));
}

// No looper runs during the first posts, so both closures are still queued when the manager is
// destroyed. They have to notice that by themselves, as the core's queue outlives the input
// module.
TEST_F(InputHost, ClosuresPostedBeforeTheDiscardRunNothing) {
  Mouse(0, QEvent::MouseButtonPress, {3, 5}, Qt::LeftButton, Qt::LeftButton);
  Key(0, Qt::Key_A);
  context.input()->Discard();
  // The manager is gone; running the closures now would touch freed memory.
  StartEngine();
  StopEngine();
  EXPECT_TRUE(events.empty());
  // The bridge no longer knows the manager.
  Key(0, Qt::Key_A);
  // A second run of the looper shows that the key sent after the discard left nothing behind that
  // reaches a subscriber.
  StartEngine();
  StopEngine();
  EXPECT_TRUE(events.empty());
}

// One thread keeps dispatching moves while the test thread discards the module. The discard must
// not free the manager while a dispatch is still using it, and dispatches that come later must
// find no listener.
TEST_F(InputHost, WithdrawingTheListenerWaitsForADispatchInProgress) {
  std::atomic<bool> stop{false};
  std::atomic<int> dispatched{0};
  std::thread gui([&] {
    for (int x = 0; !stop; ++x) {
      Mouse(3, QEvent::MouseMove, {x % 100, 1}, Qt::NoButton, Qt::NoButton);
      ++dispatched;
    }
  });
  // Discarding only after more than 100 dispatches makes sure the other thread is well under way
  // and not still starting up.
  ASSERT_TRUE(support::WaitFor([&] { return dispatched > 100; }));
  context.input()->Discard();
  stop = true;
  gui.join();
  // Whatever was posted before the discard runs nothing.
  StartEngine();
  StopEngine();
  EXPECT_TRUE(events.empty());
}

// The second subscriber removes itself and adds a third while the manager is going through the
// list. It keeps using its captures after unsubscribing, so the manager must keep the callable
// alive until the call returns.
TEST_F(InputHost, SubscribersMayChangeTheSubscriptionsWhileCalled) {
  Input* input = context.input();
  EXPECT_EQ(subscription, 1);
  std::vector<int> calls;
  int second = 0, third = 0;
  second = input->SubscribeEvents([&](const InputEvent&) {
    calls.push_back(2);
    input->UnsubscribeEvents(second);
    third = input->SubscribeEvents([&](const InputEvent&) { calls.push_back(3); });
  });
  EXPECT_EQ(second, 2);
  auto* manager = input->Manager();
  manager->onKeyDown(Key::A);
  manager->onKeyDown(Key::B);
  // The third is added during the first key and not called for it, otherwise the list would read
  // 2, 3, 3. The second is gone by the next key. Ids are handed out in rising order from 1, and a
  // removed id is not reused here.
  EXPECT_EQ(calls, (std::vector<int>{2, 3}));
  EXPECT_EQ(third, 3);
  // An id that was never handed out is ignored.
  input->UnsubscribeEvents(77);
}

TEST_F(InputHost, DeviceStateFollowsTheEventsAndResetsEachFrame) {
  Input* input = context.input();
  auto* manager = input->Manager();
  // The text buffer keeps 128 characters and drops the last two, yet subscribers still hear all
  // 130. Index 127 holds 'a' + 23, which is 'x', and index 128 holds the terminator.
  for (int i = 0; i < 130; ++i) manager->onWChar(static_cast<uint16_t>('a' + i % 26));
  EXPECT_EQ(count, 130);
  EXPECT_EQ(manager->keyboard.textLength, 128);
  EXPECT_EQ(input->Text()[127], 'a' + 127 % 26);
  EXPECT_EQ(input->Text()[128], 0);

  manager->onMouseMove(glm::vec2(50, 60));
  manager->onMouseButtonDown(MouseButton::Right);
  manager->onMouseScroll(glm::vec2(0, 3));
  EXPECT_TRUE(input->MouseButtonDown(MouseButton::Right));
  // A double click is reported as an event but does not mark the button as pressed.
  manager->onMouseDoubleClick(MouseButton::Left);
  EXPECT_FALSE(input->MouseButtonPressed(MouseButton::Left));
  manager->onKeyRepeat(Key::Space);
  EXPECT_TRUE(input->KeyRepeat(Key::Space));
  EXPECT_TRUE(input->AnyKeyRepeat());

  // The input module's per-frame reset runs in the core's post-run loop.
  context.core()->PostRunLoop()->Run();
  // The reset clears what belongs to one frame: down flags, movement, scroll, text and repeats.
  // Held buttons and the position carry over to the next frame.
  EXPECT_FALSE(input->MouseButtonDown(MouseButton::Right));
  EXPECT_TRUE(input->MouseButtonPressed(MouseButton::Right));
  EXPECT_EQ(input->MouseMovement(), glm::vec2(0, 0));
  EXPECT_EQ(input->MouseScroll(), glm::vec2(0, 0));
  EXPECT_EQ(input->Text()[0], 0);
  EXPECT_FALSE(input->AnyKeyRepeat());
  EXPECT_EQ(input->MousePosition(), glm::vec2(50, 60));

  // A pan of the right button is cancelled by pressing the left one.
  events.clear();
  // The right button is still held from before the reset, so this move starts a pan. The left
  // press then cancels it, and the cancellation is sent before the press itself.
  manager->onMouseMove(glm::vec2(55, 60));
  manager->onMouseButtonDown(MouseButton::Left);
  ASSERT_EQ(Types(), (std::vector<int32_t>{Type::MouseMove, Type::PanningStarted,
                                           Type::PanningCancelled, Type::MouseButtonDown}));

  // A button handler answers for button events.
  input->SetMouseButtonHandler([](const InputEvent& event) { return event.Button + 40; });
  // The handler's result is returned to whoever fed the event: Middle is 1, so 1 + 40 = 41. With
  // no handler set the answer is 0.
  EXPECT_EQ(manager->onMouseButtonUp(MouseButton::Middle), 41);
  input->ClearMouseButtonHandler();
  EXPECT_EQ(manager->onMouseButtonUp(MouseButton::Middle), 0);
}

TEST_F(InputHost, GamepadMappingsAndQueries) {
  Input* input = context.input();
  auto* manager = input->Manager();
  GamepadMapping fallback;
  fallback.Buttons[3] = 9;
  fallback.Axes[1] = {4, 2.0f, 0.5f};
  // A mapping added under the default id becomes the fallback and is not stored in the table, so
  // Size stays 0. Lookups of unknown ids then return it, until an entry of their own takes
  // precedence.
  input->AddGamepadMapping(StringAtom(InputSetup::DefaultMappingId), fallback);
  EXPECT_EQ(manager->mappings.Size(), 0);
  EXPECT_EQ(manager->lookupGamepadMapping(StringAtom("pad")).Buttons[3], 9);
  GamepadMapping own;
  input->AddGamepadMapping(StringAtom("pad"), own);
  // A mapping starts with its buttons at -1, which stands for unmapped. The pad's own entry
  // replaces the fallback as a whole and is not merged with it.
  EXPECT_EQ(manager->lookupGamepadMapping(StringAtom("pad")).Buttons[3], -1);

  auto& pad = manager->gamepads[1];
  pad.mapping = fallback;
  pad.pressed = 1u << 9;
  pad.axes[4] = 0.25f;
  // Button 3 maps to raw button 9, whose bit is set. Button 2 is unmapped and answers false.
  EXPECT_TRUE(input->GamepadButtonPressed(1, 3));
  EXPECT_FALSE(input->GamepadButtonPressed(1, 2));
  // Raw button numbers wrap at 32, the width of the bit mask: 41 is read as bit 9.
  EXPECT_TRUE(input->GamepadRawButtonPressed(1, 9 + 32));
  // The raw value is scaled first and then offset: 0.25 * 2 + 0.5 = 1. Axis 0 has no mapping and
  // reads 0.
  EXPECT_EQ(input->GamepadAxisValue(1, 1), 1.0f);
  EXPECT_EQ(input->GamepadAxisValue(1, 0), 0.0f);
  EXPECT_EQ(input->SensorAcceleration().y, -9.80665f);
}

// Invoking an empty std::function throws std::bad_function_call, so the manager has to skip it. An
// empty subscriber still uses up an id, and an empty button handler counts as none.
TEST_F(InputHost, EmptyCallbacksAreNeverCalled) {
  Input* input = context.input();
  EXPECT_EQ(input->SubscribeEvents(std::function<void(const InputEvent&)>()), subscription + 1);
  input->SetMouseButtonHandler(std::function<int32_t(const InputEvent&)>());
  auto* manager = input->Manager();
  manager->onKeyDown(Key::A);
  EXPECT_EQ(manager->callMouseButtonHandler(InputEvent(InputEventType::MouseButtonDown)), 0);
  EXPECT_EQ(Types(), (std::vector<int32_t>{Type::KeyDown}));
}

// Discard may be repeated, or called on a module that was never set up. Setup works again
// afterwards, but the new manager needs a new subscription. This one only counts, which is all
// AwaitEvents looks at.
TEST_F(InputHost, ADiscardOfAModuleNotSetUpDoesNothing) {
  context.input()->Discard();
  EXPECT_FALSE(context.input()->IsValid());
  context.input()->Discard();
  EXPECT_FALSE(context.input()->IsValid());
  Input never;
  never.Discard();
  EXPECT_FALSE(never.IsValid());
  // The module comes up again afterwards, and hears the host.
  context.input()->Setup(&context, InputSetup());
  context.input()->SubscribeEvents([this](const InputEvent&) { ++count; });
  StartEngine();
  Key(0, Qt::Key_A);
  AwaitEvents(1);
}

TEST_F(InputHost, FeedsOfCodesOutsideTheirRangesChangeNothing) {
  Input* input = context.input();
  auto* manager = input->Manager();
  // Answers 7, so a result of 0 below proves that an out-of-range button never reached the
  // handler.
  input->SetMouseButtonHandler([](const InputEvent&) { return 7; });
  const auto keys = manager->keyboard;
  uint8_t buttons[MouseButton::NumMouseButtons];
  std::memcpy(buttons, manager->mouse.buttons, sizeof buttons);
  const auto* notifier = manager->mouse.notifier;
  // Key state is two 64-bit words, so valid keys run from 0 to 127. Here 128 and 191 would fall in
  // a third word, 255 in a fourth, and -1 and -64 in the word before the first.
  for (int32_t key : {128, 191, 255, -1, -64}) {
    SCOPED_TRACE(key);
    manager->onKeyDown(key);
    manager->onKeyUp(key);
    manager->onKeyRepeat(key);
  }
  for (int32_t button : {3, 4, 8, -1, -8}) {
    SCOPED_TRACE(button);
    EXPECT_EQ(manager->onMouseButtonDown(button), 0);
    EXPECT_EQ(manager->onMouseButtonUp(button), 0);
  }
  EXPECT_TRUE(events.empty());
  for (auto [now, before] : {std::pair{&manager->keyboard.down, &keys.down},
                             {&manager->keyboard.up, &keys.up},
                             {&manager->keyboard.pressed, &keys.pressed},
                             {&manager->keyboard.repeat, &keys.repeat}}) {
    EXPECT_EQ(now->words[0], before->words[0]);
    EXPECT_EQ(now->words[1], before->words[1]);
  }
  EXPECT_EQ(std::memcmp(manager->mouse.buttons, buttons, sizeof buttons), 0);
  EXPECT_EQ(manager->mouse.notifier, notifier);
  EXPECT_FALSE(manager->mouse.dragging);
  // The edges of the ranges are taken.
  manager->onKeyDown(127);
  manager->onMouseButtonDown(MouseButton::Right);
  EXPECT_TRUE(input->KeyDown(127));
  EXPECT_TRUE(input->MouseButtonDown(MouseButton::Right));
}

TEST_F(InputHost, QueriesOutsideTheirRangesAnswerNothing) {
  Input* input = context.input();
  auto* manager = input->Manager();
  // Every state that an index past its range could reach is set, so a query that reads it answers.
  for (auto* keys : {&manager->keyboard.pressed, &manager->keyboard.down, &manager->keyboard.up,
                     &manager->keyboard.repeat})
    keys->words[0] = keys->words[1] = ~uint64_t{0};
  for (auto& flags : manager->mouse.buttons) flags = 0xFF;
  manager->touchpad.position[1] = manager->touchpad.movement[1] = glm::vec2(7.0f);
  manager->touchpad.startPosition[1] = glm::vec2(7.0f);
  GamepadMapping everything;
  // Every mapped button leads to raw button 0, whose bit is set on each pad below. A false answer
  // can then only come from a range check.
  for (auto& button : everything.Buttons) button = 0;
  // Raw axis 15 is the last one and rests at 0, so a mapped axis reads 0 * 1 + 1 = 1. Axis 0
  // points at raw axis 16, one past the end, and must read 0 rather than the offset.
  for (auto& axis : everything.Axes) axis = {15, 1.0f, 1.0f};
  everything.Axes[0] = {16, 1.0f, 1.0f};
  for (auto& pad : manager->gamepads) {
    pad.attached = true;
    pad.id = StringAtom("pad");
    pad.pressed = pad.down = pad.up = ~0u;
    pad.mapping = everything;
  }
  // Controls: the last valid index of each kind does answer, so the false results below are not
  // due to state that was left unset.
  EXPECT_TRUE(input->KeyPressed(127));
  EXPECT_TRUE(input->MouseButtonUp(2));
  EXPECT_TRUE(input->GamepadButtonDown(3, 16));
  EXPECT_EQ(input->GamepadAxisValue(3, 5), 1.0f);
  EXPECT_EQ(input->TouchPosition(1).x, 7.0f);

  const struct {
    const char* query;
    std::function<bool()> answers;
  } cases[] = {
      {"key 128", [&] { return input->KeyPressed(128) || input->KeyDown(128); }},
      {"key -1", [&] { return input->KeyUp(-1) || input->KeyRepeat(-1); }},
      {"key 200", [&] { return input->KeyDown(200); }},
      {"mouse button 3",
       [&] {
         return input->MouseButtonPressed(3) || input->MouseButtonDown(3) ||
                input->MouseButtonUp(3);
       }},
      {"mouse button -1", [&] { return input->MouseButtonDown(-1); }},
      {"gamepad 4",
       [&] {
         return input->GamepadAttached(4) || input->GamepadId(4).IsValid() ||
                input->GamepadButtonPressed(4, 0) || input->GamepadRawButtonDown(4, 0) ||
                input->GamepadAxisValue(4, 1) != 0.0f || input->GamepadRawAxisValue(4, 0) != 0.0f;
       }},
      {"gamepad -1",
       [&] { return input->GamepadAttached(-1) || input->GamepadRawButtonUp(-1, 1); }},
      {"gamepad button 17", [&] { return input->GamepadButtonUp(0, 17); }},
      {"gamepad axis 6", [&] { return input->GamepadAxisValue(0, 6) != 0.0f; }},
      {"a mapping's raw axis 16", [&] { return input->GamepadAxisValue(0, 0) != 0.0f; }},
      {"raw axis 16", [&] { return input->GamepadRawAxisValue(0, 16) != 0.0f; }},
      {"touch 2",
       [&] {
         return input->TouchPosition(2) != glm::vec2(0.0f) ||
                input->TouchMovement(2) != glm::vec2(0.0f) ||
                input->TouchStartPosition(-1) != glm::vec2(0.0f);
       }},
  };
  // Each case joins its queries with ||, so a single one that answers is enough to fail it. The
  // trace names the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_FALSE(c.answers());
  }
}

// Every query of the module at once: whether any answers something other than nothing.
bool AnyQueryAnswers(const Input& input) {
  // On an idle module every operand is false, so || evaluates them all. Text() must therefore
  // return something readable even without a manager. A module that is set up starts with a
  // nonzero acceleration, so zero here is the answer of an idle one.
  bool any = input.KeyboardAttached() || input.MouseAttached() || input.TouchpadAttached() ||
             input.SensorsAttached() || input.AnyKeyPressed() || input.AnyKeyDown() ||
             input.AnyKeyUp() || input.AnyKeyRepeat() || input.Text()[0] != 0 ||
             input.MousePosition() != glm::vec2(0.0f) || input.MouseMovement() != glm::vec2(0.0f) ||
             input.MouseScroll() != glm::vec2(0.0f) || input.Touching() || input.TouchTapped() ||
             input.TouchDoubleTapped() || input.TouchPanningStarted() || input.TouchPanning() ||
             input.TouchPanningEnded() || input.TouchPinchingStarted() || input.TouchPinching() ||
             input.TouchPinchingEnded() || input.SensorAcceleration() != glm::vec3(0.0f) ||
             input.SensorYawPitchRoll() != glm::vec3(0.0f);
  for (int32_t i = 0; i < 2; ++i)
    any = any || input.KeyPressed(i) || input.KeyDown(i) || input.KeyUp(i) || input.KeyRepeat(i) ||
          input.MouseButtonPressed(i) || input.MouseButtonDown(i) || input.MouseButtonUp(i) ||
          input.GamepadAttached(i) || input.GamepadId(i).IsValid() ||
          input.GamepadButtonPressed(i, 0) || input.GamepadButtonDown(i, 0) ||
          input.GamepadButtonUp(i, 0) || input.GamepadAxisValue(i, 0) != 0.0f ||
          input.GamepadRawButtonPressed(i, 0) || input.GamepadRawButtonDown(i, 0) ||
          input.GamepadRawButtonUp(i, 0) || input.GamepadRawAxisValue(i, 0) != 0.0f ||
          input.TouchPosition(i) != glm::vec2(0.0f) || input.TouchMovement(i) != glm::vec2(0.0f) ||
          input.TouchStartPosition(i) != glm::vec2(0.0f);
  return any;
}

// The second Setup only prints a message. The same manager stays in place along with its
// subscribers, as the recorded KeyDown shows.
TEST_F(InputHost, ASecondSetUpKeepsTheFirstAndAModuleNotSetUpAnswersNothing) {
  Input* input = context.input();
  auto* manager = input->Manager();
  testing::internal::CaptureStdout();
  input->Setup(&context, InputSetup());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Input: already setup, setup again does nothing\n");
  EXPECT_EQ(input->Manager(), manager);
  manager->onKeyDown(Key::A);
  EXPECT_EQ(Types(), (std::vector<int32_t>{Type::KeyDown}));
  // A press sets state that a module read after its discard must not answer with.
  manager->onMouseButtonDown(MouseButton::Left);
  ASSERT_TRUE(AnyQueryAnswers(*input));

  input->Discard();
  Input never;
  // A discarded module and one never set up must behave alike: subscribing returns -1, the other
  // calls do nothing, even with an id from before the discard, and none of them brings the module
  // to life.
  for (Input* idle : {input, &never}) {
    EXPECT_FALSE(AnyQueryAnswers(*idle));
    EXPECT_EQ(idle->SubscribeEvents([](const InputEvent&) {}), -1);
    idle->UnsubscribeEvents(subscription);
    idle->SetMouseButtonHandler([](const InputEvent&) { return 1; });
    idle->ClearMouseButtonHandler();
    idle->AddGamepadMapping(StringAtom("pad"), GamepadMapping());
    EXPECT_FALSE(idle->IsValid());
  }
}

}  // namespace
}  // namespace qelengine
