/*
 * Drives the input module with hand-made touches, host gestures, mouse moves and keys, and checks
 * the events that come out. The manager turns raw touches into taps, pans, pinches and flings and
 * notifies its subscribers; the fixture records these events, and an InteractionDispatcher passes
 * them on to areas by priority and position. Calls to areas appear as text entries in one shared
 * log, so a comparison covers their order as well as their content. The fling tests stand apart
 * and work on the scroller alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/core/memory.h"
#include "engine/input/fling_scroller.h"
#include "engine/input/input.h"
#include "engine/input/input_mgr.h"
#include "engine/input/interaction_dispatcher.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

using _priv::touchEvent;
using Type = InputEventType;

// Builds an event whose identifiers are 100, 101 and so on by position in the list, so two events
// with the same number of points describe the same fingers. Times are given in milliseconds and
// stored in microseconds. The list must hold no more than touchEvent::kMaxPoints entries, because
// each is written straight into the fixed array.
touchEvent Touch(int32_t type, int64_t ms, std::vector<glm::vec2> points) {
  touchEvent event;
  event.type = type;
  event.time = ms * 1000;
  event.numTouches = static_cast<int32_t>(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    event.points[i].identifier = 100 + i;
    event.points[i].pos = points[i];
  }
  return event;
}

TEST(TouchEvent, ACountPastThePointsHeldReadsNoFurther) {
  // What lies behind the record sits where a ninth point's identifier would be.
  struct {
    touchEvent event;
    uint64_t behind = 42;
  } held;
  // The check on a read past the end means something only if behind follows the record with no
  // padding between.
  static_assert(sizeof(touchEvent) == offsetof(decltype(held), behind));
  held.event.numTouches = touchEvent::kMaxPoints + 1;
  for (int32_t i = 0; i < touchEvent::kMaxPoints; ++i) held.event.points[i].identifier = 100 + i;
  // The count claims nine points while eight are filled, with identifiers 100 to 107. A search
  // trusting the count would reach behind and find its 42.
  EXPECT_EQ(held.event.findPoint(42), nullptr);
  EXPECT_EQ(held.event.findPoint(107), &held.event.points[7]);
  touchEvent other = held.event;
  other.points[0].identifier = 42;
  EXPECT_FALSE(held.event.sameTouches(other));
  EXPECT_TRUE(held.event.sameTouches(held.event));
  held.event.numTouches = -1;
  EXPECT_EQ(held.event.findPoint(100), nullptr);
}

TEST(TouchEvent, TimesAsFarApartAsTheClockCountsAreNotATap) {
  touchEvent press;
  press.type = touchEvent::began;
  press.numTouches = 1;
  press.time = std::numeric_limits<int64_t>::min();
  touchEvent release = press;
  release.type = touchEvent::ended;
  release.time = std::numeric_limits<int64_t>::max();
  // The true difference is 2^64 - 1 and does not fit in int64_t; wrapped around it would be -1 and
  // pass for a very short time.
  EXPECT_FALSE(touchEvent::withinTime(press, release, 250.0));
  _priv::tapDetector tap;
  EXPECT_EQ(tap.detect(press), _priv::gestureState::none);
  EXPECT_EQ(tap.detect(release), _priv::gestureState::none);
  // Sound times keep their exact difference: 249999 microseconds are within 250 ms, 250000 not.
  press.time = 1'000'000'000'000;
  release.time = press.time + 249'999;
  EXPECT_TRUE(touchEvent::withinTime(press, release, 250.0));
  release.time = press.time + 250'000;
  EXPECT_FALSE(touchEvent::withinTime(press, release, 250.0));
}

// Fixture with a running input module. Tests feed the manager directly, and what the module
// reports to its subscribers is collected in events.
class Touchpad : public testing::Test {
 protected:
  void SetUp() override {
    context.core()->Setup();
    context.input()->Setup(&context, InputSetup());
    manager = context.input()->Manager();
    manager->touchpad.attached = true;
    context.input()->SubscribeEvents([this](const InputEvent& event) { events.push_back(event); });
  }
  void TearDown() override {
    context.input()->Discard();
    context.core()->Discard();
  }
  // Returns the types recorded since the last call and empties the record, so a test that also
  // needs positions or times copies events beforehand.
  std::vector<int32_t> Types() {
    std::vector<int32_t> types;
    for (const auto& event : events) types.push_back(event.Type);
    events.clear();
    return types;
  }

  AppContext context;
  _priv::inputMgr* manager = nullptr;
  std::vector<InputEvent> events;
};

TEST_F(Touchpad, TapsAndDoubleTaps) {
  manager->onTouchEvent(Touch(touchEvent::began, 0, {{0, 0}}));
  // A hold of 100 ms and a drift of about 7.1 units still make a tap, reported with the place and
  // time of the release.
  manager->onTouchEvent(Touch(touchEvent::ended, 100, {{5, 5}}));
  const auto first = events;
  EXPECT_EQ(Types(), (std::vector<int32_t>{Type::TouchBegan, Type::Tapped}));
  EXPECT_EQ(first[1].TouchPosition[0], glm::vec2(5, 5));
  EXPECT_EQ(first[1].Time, 100000);
  EXPECT_TRUE(context.input()->TouchTapped());
  EXPECT_FALSE(context.input()->Touching());

  // The second press 300 ms after the first release, 20 units away.
  manager->onTouchEvent(Touch(touchEvent::began, 400, {{25, 5}}));
  manager->onTouchEvent(Touch(touchEvent::ended, 450, {{25, 5}}));
  // A double tap does not replace the second tap; both are reported, the tap first.
  EXPECT_EQ(Types(), (std::vector<int32_t>{Type::TouchBegan, Type::Tapped, Type::DoubleTapped}));

  // Too late for a double tap: the count restarts, and the next quick tap completes it.
  manager->onTouchEvent(Touch(touchEvent::began, 1000, {{0, 0}}));
  manager->onTouchEvent(Touch(touchEvent::ended, 1050, {{0, 0}}));
  // This press comes 800 ms after the release at 1050, against 300 ms for the pair above, so the
  // second tap stays a single one.
  manager->onTouchEvent(Touch(touchEvent::began, 1850, {{0, 0}}));
  manager->onTouchEvent(Touch(touchEvent::ended, 1900, {{0, 0}}));
  EXPECT_EQ(Types(),
            (std::vector<int32_t>{Type::TouchBegan, Type::Tapped, Type::TouchBegan, Type::Tapped}));

  // Held too long.
  manager->onTouchEvent(Touch(touchEvent::began, 5000, {{0, 0}}));
  manager->onTouchEvent(Touch(touchEvent::ended, 5300, {{0, 0}}));
  EXPECT_EQ(Types(), (std::vector<int32_t>{Type::TouchBegan}));
}

TEST_F(Touchpad, PansStartAtTenUnitsAndEndWithAFling) {
  manager->onTouchEvent(Touch(touchEvent::began, 0, {{0, 0}}));
  // (6, 6) lies about 8.5 units from the touch-down, short of ten, so no pan begins yet although
  // the finger counts as touching. (12, 12) lies about 17 units away and starts it.
  manager->onTouchEvent(Touch(touchEvent::moved, 8, {{6, 6}}));
  EXPECT_EQ(Types(), (std::vector<int32_t>{Type::TouchBegan}));
  EXPECT_TRUE(context.input()->Touching());
  manager->onTouchEvent(Touch(touchEvent::moved, 16, {{12, 12}}));
  manager->onTouchEvent(Touch(touchEvent::moved, 24, {{24, 24}}));
  // Far enough from the touch-down to be no tap as well.
  manager->onTouchEvent(Touch(touchEvent::ended, 32, {{36, 36}}));
  const auto pan = events;
  EXPECT_EQ(Types(), (std::vector<int32_t>{Type::PanningStarted, Type::Panning, Type::PanningEnded,
                                           Type::Fling}));
  // Movement is counted from the previous event, (24, 24) less (12, 12), not from the touch-down.
  EXPECT_EQ(pan[1].TouchMovement[0], glm::vec2(12, 12));
  EXPECT_EQ(pan[3].FlingStartPosition[0], glm::vec2(0, 0));
  EXPECT_EQ(pan[3].FlingPosition[0], glm::vec2(36, 36));
  // The last steps cover 12 units in 8 ms on each axis, which is 1500 units per second; the
  // tolerance is one percent.
  EXPECT_NEAR(pan[3].Velocity.x, 1500.0f, 15.0f);
  EXPECT_NEAR(pan[3].Velocity.y, 1500.0f, 15.0f);
  EXPECT_TRUE(context.input()->TouchPanningEnded());

  // A second finger during a pan cancels it; two fingers make a pinch.
  manager->onTouchEvent(Touch(touchEvent::began, 100, {{0, 0}}));
  manager->onTouchEvent(Touch(touchEvent::moved, 108, {{20, 0}}));
  // Drops the events of the new press and pan start, so the next list begins with the
  // cancellation.
  Types();
  manager->onTouchEvent(Touch(touchEvent::began, 116, {{20, 0}, {50, 50}}));
  manager->onTouchEvent(Touch(touchEvent::moved, 124, {{22, 0}, {60, 50}}));
  manager->onTouchEvent(Touch(touchEvent::ended, 132, {{24, 0}, {70, 50}}));
  const auto pinch = events;
  // The second finger yields three events at once: the pan is cancelled, the touch is announced
  // and the pinch starts, with no movement needed. The move and the release add one event each.
  EXPECT_EQ(Types(),
            (std::vector<int32_t>{Type::PanningCancelled, Type::TouchBegan, Type::PinchingStarted,
                                  Type::Pinching, Type::PinchingEnded}));
  EXPECT_EQ(pinch[3].TouchMovement[0], glm::vec2(2, 0));
  EXPECT_EQ(pinch[3].TouchMovement[1], glm::vec2(10, 0));
  EXPECT_EQ(pinch[4].TouchStartPosition[1], glm::vec2(50, 50));

  manager->onTouchEvent(Touch(touchEvent::began, 200, {{0, 0}, {9, 9}}));
  manager->onTouchEvent(Touch(touchEvent::cancelled, 210, {{0, 0}, {9, 9}}));
  EXPECT_EQ(Types(), (std::vector<int32_t>{Type::TouchBegan, Type::PinchingStarted,
                                           Type::PinchingCancelled}));
  // An event without points breaks a precondition of the manager and ends the engine instead of
  // being ignored.
  support::ExpectEngineDeath([&] { manager->onTouchEvent(Touch(touchEvent::moved, 300, {})); },
                             "newEvent.numTouches > 0");
}

TEST_F(Touchpad, WithoutPanDetectionNothingTouches) {
  manager->setup_.PanEnabled = false;
  manager->onTouchEvent(Touch(touchEvent::began, 0, {{0, 0}}));
  EXPECT_TRUE(Types().empty());
  EXPECT_FALSE(context.input()->Touching());
  manager->touchpad.attached = false;
  manager->onTouchEvent(Touch(touchEvent::ended, 50, {{0, 0}}));
  EXPECT_TRUE(Types().empty());
}

TEST_F(Touchpad, HostGesturesBecomeEventsDirectly) {
  using _priv::gestureState;
  using _priv::hostGesture;
  // Each gesture carries the same delta, velocity, scale and value, so the checks below show which
  // field a given event takes over.
  const auto gesture = [](int32_t kind, int32_t phase, glm::vec2 position) {
    hostGesture g;
    g.kind = kind;
    g.phase = phase;
    g.position = position;
    g.delta = {1, 2};
    g.velocity = {300, 400};
    g.scale = 1.25f;
    g.value = 99;
    return g;
  };
  manager->onGestureEvent(gesture(hostGesture::pan, gestureState::start, {5, 5}));
  manager->onGestureEvent(gesture(hostGesture::pan, gestureState::move, {6, 7}));
  // The host's pan end becomes a lone Fling, without the PanningEnded that raw touches produce
  // before it.
  manager->onGestureEvent(gesture(hostGesture::pan, gestureState::end, {8, 9}));
  manager->onGestureEvent(gesture(hostGesture::pinch, gestureState::start, {1, 1}));
  manager->onGestureEvent(gesture(hostGesture::pinch, gestureState::move, {2, 2}));
  // Phase 3 of a pinch yields no event, which is why seven gestures give six events; for touchDown
  // the same phase still yields TouchBegan.
  manager->onGestureEvent(gesture(hostGesture::pinch, 3, {2, 2}));
  manager->onGestureEvent(gesture(hostGesture::touchDown, 3, {4, 4}));
  const auto got = events;
  EXPECT_EQ(Types(),
            (std::vector<int32_t>{Type::PanningStarted, Type::Panning, Type::Fling,
                                  Type::PinchingStarted, Type::Pinching, Type::TouchBegan}));
  EXPECT_EQ(got[1].TouchMovement[0], glm::vec2(1, 2));
  // The start comes from the pan's first gesture, remembered across calls, and not from the (8, 9)
  // of its end.
  EXPECT_EQ(got[2].FlingStartPosition[0], glm::vec2(5, 5));
  EXPECT_EQ(got[2].Velocity, glm::vec2(300, 400));
  EXPECT_EQ(got[4].Scale, 1.25f);
  EXPECT_EQ(got[5].GestureValue, 99u);
}

TEST(FlingScroller, DurationAndDistanceFollowTheSplineCurve) {
  FlingScroller fling;
  const struct {
    float velocity;
    double micros;
    double distance;
  } cases[] = {{1000, 848031, 296.81}, {2000, 1412702, 988.89}};
  for (const auto& c : cases) {
    EXPECT_NEAR(fling.SplineFlingDuration(c.velocity), c.micros, c.micros * 0.001);
    EXPECT_NEAR(fling.SplineFlingDistance(c.velocity), c.distance, c.distance * 0.001);
  }

  const int64_t startedBefore = Clock::Now();
  // The velocity (600, 800) has length 1000, so the duration is that of the first case. The
  // distance of 296.81 splits by 0.6 and 0.8 into about 178.1 along x and 237.4 along y, well
  // inside the bounds.
  fling.Start(10, 20, 600, 800, -1000, 1000, -1000, 1000);
  EXPECT_NEAR(fling.Duration(), 848031, 848);
  fling.Update();
  // A busy machine may hold the update back; in that time the fling moves by no more than twice
  // its start speed of 0.6 px/ms along x.
  const double heldBackMs = static_cast<double>(Clock::Now() - startedBefore) / 1000;
  EXPECT_TRUE(fling.IsRunning());
  EXPECT_GE(fling.CurrX(), 10 - 0.5f);
  EXPECT_LE(fling.CurrX(), 10 + 0.5f + 1.2 * heldBackMs);
  EXPECT_NEAR(fling.FinalX() - 10, 296.81 * 0.6, 0.3);
  EXPECT_NEAR(fling.FinalY() - 20, 296.81 * 0.8, 0.3);
  fling.Reset();
  EXPECT_FALSE(fling.IsRunning());

  // A short fling into a bound ends exactly there.
  fling.Start(0, 0, 100, 0, -5, 5, -5, 5);
  EXPECT_EQ(fling.FinalX(), 5.0f);
  EXPECT_EQ(fling.FinalY(), 0.0f);
  // The limit keeps a fling that does not stop from hanging the suite; the check after the loop
  // then fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fling.IsRunning() && std::chrono::steady_clock::now() < deadline) fling.Update();
  EXPECT_FALSE(fling.IsRunning());
  EXPECT_NEAR(fling.CurrX(), 5.0f, 1e-6f);

  fling.Start(3, 4, 0, 0, -5, 5, -5, 5);
  fling.Update();
  EXPECT_FALSE(fling.IsRunning());
  EXPECT_EQ(fling.CurrX(), 3.0f);
}

TEST(FlingScroller, AVelocityThatIsNotFiniteMovesNothing) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const struct { float vx, vy; } cases[] = {{kInf, 0}, {0, -kInf}, {kInf, kInf}, {kNaN, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vx << ", " << c.vy);
    FlingScroller fling;
    // The start lies inside bounds of -5 to 5, so a speed treated as merely huge would show as an
    // end at a bound instead of (3, 4).
    fling.Start(3, 4, c.vx, c.vy, -5, 5, -5, 5);
    EXPECT_EQ(fling.Duration(), 0);
    EXPECT_EQ(fling.FinalX(), 3.0f);
    EXPECT_EQ(fling.FinalY(), 4.0f);
    fling.Update();
    EXPECT_FALSE(fling.IsRunning());
    EXPECT_EQ(fling.CurrX(), 3.0f);
    EXPECT_EQ(fling.CurrY(), 4.0f);
  }
  // A finite speed too large for the clock lasts as long as it counts, into the bound.
  FlingScroller fast;
  // The duration is capped at the largest count instead of overflowing in the conversion to an
  // integer.
  EXPECT_EQ(fast.SplineFlingDuration(1e30f), std::numeric_limits<int64_t>::max());
  fast.Start(0, 0, 1e30f, 0, -5, 5, -5, 5);
  EXPECT_EQ(fast.FinalX(), 5.0f);
  fast.Update();
  EXPECT_TRUE(fast.IsRunning());
  // So does one whose components are finite but whose length is past the largest float.
  fast.Start(0, 0, -3e38f, 3e38f, -5, 5, -5, 5);
  // Each component fits a float, but the length is about 4.24e38 against a maximum of about
  // 3.4e38. The direction must survive that, so x ends at its lower bound and y at its upper one.
  EXPECT_EQ(fast.FinalX(), -5.0f);
  EXPECT_EQ(fast.FinalY(), 5.0f);
  fast.Update();
  EXPECT_TRUE(fast.IsRunning());
  EXPECT_TRUE(std::isfinite(fast.CurrX()) && std::isfinite(fast.CurrY()));
}

// Writes each call to the log as its name and the event type or the word frame. The log is
// borrowed and must outlive the area.
class RecordingArea : public InteractionArea {
 public:
  explicit RecordingArea(std::vector<std::string>* log, std::string name, bool active = true)
      : log(log), name(std::move(name)), active(active) {}
  void OnInputEvent(const InputEvent& event) override {
    log->push_back(name + ":" + std::to_string(event.Type));
  }
  void Activate() override { active = true; }
  void DeActivate() override { active = false; }
  bool IsActive() override { return active; }
  void OnFrame() override { log->push_back(name + ":frame"); }

  std::vector<std::string>* log;
  std::string name;
  bool active;
};

// Adds areas that share one log to the touch fixture, so the order of calls between areas can be
// compared.
class Dispatcher : public Touchpad {
 protected:
  std::shared_ptr<RecordingArea> Area(const char* name, bool active = true) {
    return std::make_shared<RecordingArea>(&log, name, active);
  }
  std::vector<std::string> Take() { return std::exchange(log, {}); }
  std::vector<std::string> log;
};

TEST_F(Dispatcher, RoutesByPriorityWherePointersAndGesturesBegan) {
  InteractionDispatcher dispatcher(true, &context);
  ASSERT_TRUE(dispatcher.IsActive());
  const auto low = Area("low"), high = Area("high"), later = Area("later"),
             sleeping = Area("sleeping", false), fallback1 = Area("d1"), fallback2 = Area("d2");
  dispatcher.AddInteractionArea(low, {0, 0, 100, 100}, 1);
  dispatcher.AddInteractionArea(high, {0, 0, 50, 50}, 5);
  // Same priority and rectangle as high but added after it, so it is asked first and high gets
  // none of the moves below.
  dispatcher.AddInteractionArea(later, {0, 0, 50, 50}, 5);
  // Covers the other areas with the top priority but is inactive, so pointer events pass it by.
  dispatcher.AddInteractionArea(sleeping, {0, 0, 200, 200}, 9);
  dispatcher.AddDefaultInteractionArea(fallback1);
  dispatcher.AddDefaultInteractionArea(fallback2);

  manager->onMouseMove(glm::vec2(10, 10));    // hit-tested at (0, 0), where it came from
  manager->onMouseMove(glm::vec2(60, 10));    // from (10, 10)
  manager->onMouseMove(glm::vec2(50, 10));    // from (60, 10): only the low area
  manager->onMouseMove(glm::vec2(150, 150));  // from (50, 10): right edge misses "later"
  manager->onMouseMove(glm::vec2(100, 300));  // from (150, 150): nothing but defaults
  // The first area hit takes a move alone, whereas with no hit every default area hears it, the
  // one added last first. Right edges are exclusive: x = 50 is already outside a rectangle from 0
  // to 50.
  EXPECT_EQ(Take(),
            (std::vector<std::string>{"later:4", "later:4", "low:4", "low:4", "d2:4", "d1:4"}));

  manager->onKeyDown(Key::A);
  // A key has no position and goes to all areas in priority order, then to the defaults. This
  // broadcast reaches the inactive area too.
  EXPECT_EQ(Take(),
            (std::vector<std::string>{"sleeping:0", "later:0", "high:0", "low:0", "d2:0", "d1:0"}));

  // A fling goes where its pan began.
  manager->touchpad.attached = false;
  // (70, 70) lies in low alone among the active areas. The end at (5, 5) would hit later, yet the
  // fling follows the start.
  manager->onGestureEvent({_priv::hostGesture::pan, _priv::gestureState::start, {70, 70}});
  manager->onGestureEvent({_priv::hostGesture::pan, _priv::gestureState::end, {5, 5}});
  EXPECT_EQ(Take(), (std::vector<std::string>{"low:12", "low:20"}));

  InputEvent unknown(21), silent(22), negative(-1);
  testing::internal::CaptureStdout();
  dispatcher.OnInputEvent(unknown);
  dispatcher.OnInputEvent(silent);
  dispatcher.OnInputEvent(negative);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "InteractionDispatcher: unknown event type: 21\n"
            "InteractionDispatcher: unknown event type: -1\n");

  // Running these callbacks once plays the part of one frame. Frame calls keep the broadcast's
  // order but leave out the inactive area.
  context.core()->PreRunLoop()->Run();
  EXPECT_EQ(Take(), (std::vector<std::string>{"later:frame", "high:frame", "low:frame", "d2:frame",
                                              "d1:frame"}));

  // Deactivation withdraws both the input subscription and the frame callback.
  dispatcher.DeActivate();
  manager->onKeyDown(Key::A);
  context.core()->PreRunLoop()->Run();
  EXPECT_TRUE(Take().empty());
}

TEST_F(Dispatcher, AdjustingAndRemovingAreas) {
  InteractionDispatcher dispatcher(true, &context);
  const auto a = Area("a"), b = Area("b"), c = Area("c");
  dispatcher.AddInteractionArea(a, {0, 0, 10, 10}, 1);
  dispatcher.AddInteractionArea(b, {0, 0, 10, 10}, 2);
  dispatcher.AddDefaultInteractionArea(c);
  // A higher priority keeps a's place in the order, so b still comes first.
  dispatcher.AdjustInteractionArea(a, {0, 0, 10, 10}, 9);
  manager->onMouseMove(glm::vec2(5, 5));
  EXPECT_EQ(Take(), (std::vector<std::string>{"b:4"}));
  // An adjusted default area becomes rectangle-bound: it goes in front of a, the first entry
  // of a higher priority, so the order is c, a, b.
  dispatcher.AdjustInteractionArea(c, {0, 0, 10, 10}, 3);
  manager->onMouseMove(glm::vec2(5, 5));
  dispatcher.RemoveInteractionArea(b);
  manager->onMouseMove(glm::vec2(5, 5));
  dispatcher.RemoveInteractionArea(a);
  manager->onMouseMove(glm::vec2(5, 5));
  // The order is walked from its back, so b takes the move until it is removed, then a, then c.
  EXPECT_EQ(Take(), (std::vector<std::string>{"b:4", "a:4", "c:4"}));
  dispatcher.RemoveInteractionArea(c);
  dispatcher.AddInteractionArea(a, {0, 0, 10, 10}, 1);
  EXPECT_FALSE(dispatcher.IsRepeatedArea(b));
  EXPECT_TRUE(dispatcher.IsRepeatedArea(a));

  testing::internal::CaptureStdout();
  dispatcher.AdjustInteractionArea(b, {1, 2, 3, 4}, 7);
  const std::string warning = testing::internal::GetCapturedStdout();
  EXPECT_NE(warning.find("in dispatcher, adjust does nothing(vec4(1.000000, 2.000000, 3.000000, "
                         "4.000000), 7)\n"),
            std::string::npos);
  // Adding a held area again ends the engine, here even as a default area while it is
  // rectangle-bound.
  support::ExpectEngineDeath([&] { dispatcher.AddDefaultInteractionArea(a); },
                             "!IsRepeatedArea(area)");
}

TEST_F(Dispatcher, ANullAreaIsNotAdded) {
  InteractionDispatcher dispatcher(true, &context);
  const auto area = Area("a");
  {
    // An area that is gone, which a null area would match as a repeat.
    const auto gone = Area("gone");
    // The dispatcher does not keep an area alive: gone is destroyed at the end of this block and
    // does not show up in the log.
    dispatcher.AddInteractionArea(gone, {0, 0, 10, 10}, 2);
  }
  dispatcher.AddDefaultInteractionArea(nullptr);
  dispatcher.AddInteractionArea(nullptr, {0, 0, 10, 10}, 1);
  dispatcher.AddInteractionArea(area, {0, 0, 10, 10}, 1);
  EXPECT_FALSE(dispatcher.IsRepeatedArea(nullptr));
  manager->onMouseMove(glm::vec2(50, 50));  // hit-tested at (0, 0), where it came from
  manager->onMouseMove(glm::vec2(5, 5));    // from (50, 50): to the default areas, of which none
  manager->onKeyDown(Key::A);
  context.core()->PreRunLoop()->Run();
  EXPECT_EQ(Take(), (std::vector<std::string>{"a:4", "a:0", "a:frame"}));
}

// An area that, when called, takes other areas out of the dispatcher.
class RemovingArea : public RecordingArea {
 public:
  RemovingArea(std::vector<std::string>* log, InteractionDispatcher* dispatcher,
               std::vector<std::shared_ptr<InteractionArea>> victims)
      : RecordingArea(log, "remover"), dispatcher(dispatcher), victims(std::move(victims)) {}
  void OnInputEvent(const InputEvent& event) override {
    RecordingArea::OnInputEvent(event);
    RemoveVictims();
  }
  void OnFrame() override {
    RecordingArea::OnFrame();
    RemoveVictims();
  }

 private:
  void RemoveVictims() {
    // The list is emptied before the first removal, so a second call removes nothing and the loop
    // runs over a list of its own.
    for (const auto& victim : std::exchange(victims, {})) dispatcher->RemoveInteractionArea(victim);
  }
  InteractionDispatcher* dispatcher;
  std::vector<std::shared_ptr<InteractionArea>> victims;
};

// Each walk takes its list of areas as it stood before the walk: areas removed during the walk
// still hear it, default areas removed before their own walk began do not.
TEST_F(Dispatcher, AnAreaMayRemoveOthersWhileItIsCalled) {
  for (const bool on_frame : {false, true}) {
    SCOPED_TRACE(on_frame ? "frame" : "broadcast");
    // Each round needs a new dispatcher and remover, since a remover uses up its victims. The old
    // dispatcher ends its subscriptions when it is destroyed.
    InteractionDispatcher dispatcher(true, &context);
    const auto a = Area("a"), b = Area("b"), d1 = Area("d1"), d2 = Area("d2");
    dispatcher.AddInteractionArea(a, {0, 0, 10, 10}, 1);
    dispatcher.AddInteractionArea(b, {0, 0, 10, 10}, 2);
    const auto remover = std::make_shared<RemovingArea>(
        &log, &dispatcher, std::vector<std::shared_ptr<InteractionArea>>{a, b, d1, d2});
    // Priority 3 puts the remover ahead of b and a, so both are removed before their turn and
    // still appear in the log; the defaults, walked afterwards, do not.
    dispatcher.AddInteractionArea(remover, {0, 0, 10, 10}, 3);
    dispatcher.AddDefaultInteractionArea(d1);
    dispatcher.AddDefaultInteractionArea(d2);
    if (on_frame) {
      context.core()->PreRunLoop()->Run();
      EXPECT_EQ(Take(), (std::vector<std::string>{"remover:frame", "b:frame", "a:frame"}));
    } else {
      manager->onKeyDown(Key::A);
      EXPECT_EQ(Take(), (std::vector<std::string>{"remover:0", "b:0", "a:0"}));
    }
  }
}

TEST_F(Dispatcher, AnInnerDispatcherHearsThroughTheOuterOne) {
  InteractionDispatcher outer(true, &context);
  // Created without a subscription of its own; with one it would hear each event twice, directly
  // and through outer.
  auto inner = std::make_shared<InteractionDispatcher>(false, &context);
  const auto area = Area("inner-area");
  inner->AddDefaultInteractionArea(area);
  outer.AddDefaultInteractionArea(inner);
  // The fixture's own subscription and the outer dispatcher's.
  EXPECT_EQ(manager->notifier.subscribers.Size(), 2);
  manager->onKeyUp(Key::B);
  EXPECT_EQ(Take(), (std::vector<std::string>{"inner-area:1"}));

  // A moved dispatcher takes its subscription along.
  InteractionDispatcher moved(std::move(outer));
  // A copied subscription would raise the count to three and log the key twice.
  EXPECT_EQ(manager->notifier.subscribers.Size(), 2);
  manager->onKeyUp(Key::B);
  EXPECT_EQ(Take(), (std::vector<std::string>{"inner-area:1"}));
}

TEST_F(Dispatcher, WaitsForTheInputModuleAndWarnsWhenItIsGone) {
  AppContext bare;
  bare.core()->Setup();
  testing::internal::CaptureStdout();
  {
    InteractionDispatcher dispatcher(true, &bare);
    EXPECT_FALSE(dispatcher.IsActive());
    bare.input()->Setup(&bare, InputSetup());
    // This activation succeeds and prints nothing. The last two warnings come from the destructor
    // at the end of the block, which runs after both modules are gone, so the capture has to span
    // the block.
    dispatcher.Activate();
    bare.input()->Discard();
    bare.core()->Discard();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "InteractionDispatcher: input not setup yet, needs activate it after input setup\n"
            "InteractionDispatcher: DeActivate after input discarded\n"
            "InteractionDispatcher: DeActivate after core discarded\n");
}

TEST_F(Dispatcher, ADispatcherActivatedWithoutTheInputModuleRoutesWhereThePointerIsUnknown) {
  AppContext bare;
  bare.core()->Setup();
  testing::internal::CaptureStdout();
  {
    InteractionDispatcher listening(true, &bare);
    // Warns a second time, after the constructor's warning, and still does not subscribe. The
    // dispatcher made with false prints nothing in either step.
    listening.Activate();
    InteractionDispatcher inner(false, &bare);
    inner.Activate();
    const auto corner = Area("corner");
    inner.AddInteractionArea(corner, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), 0);
    // A button event carries no position: without the module the pointer counts as at 0, 0.
    inner.OnInputEvent(InputEvent(InputEventType::MouseButtonDown));
    EXPECT_EQ(Take(), (std::vector<std::string>{"corner:5"}));
    // It holds no subscription, so its deactivation has nothing to withdraw.
    listening.DeActivate();
  }
  bare.core()->Discard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "InteractionDispatcher: input not setup yet, needs activate it after input setup\n"
            "InteractionDispatcher: input not setup yet, needs activate it after input setup\n");
}

}  // namespace
}  // namespace qelengine
