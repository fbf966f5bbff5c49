/*
 * Turns host input into device state and engine events. Qt events enter through qtInputMgr, which
 * copies the few values it needs and posts them as closures; run by the core, these call the base
 * class's methods, which update the state first and then notify subscribers, so a callback that
 * queries the module sees the new state. Touches run through the pan, tap and pinch detectors,
 * while gestures the host has already recognised are passed on almost as they come. Between
 * rounds, reset() clears what lasts one frame. setup() must come before all this and discard()
 * after.
 */
#include "engine/input/input_mgr.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/core/log.h"

namespace qelengine::_priv {
namespace {

// Qt key code to engine key code, filled by every adapter set-up on the engine thread.
std::map<int32_t, int32_t> keyTable;

void FillKeyTable() {
  keyTable.clear();
  const std::pair<int32_t, int32_t> single[] = {
      {0x20, Key::Space},
      {0x27, Key::Apostrophe},
      {0x2C, Key::Comma},
      {0x2F, Key::Slash},
      {0x3B, Key::Semicolon},
      {0x5B, Key::LeftBracket},
      {0x5C, Key::BackSlash},
      {0x5D, Key::RightBracket},
      {0x60, Key::GraveAccent},
      {0x2E, Key::KpDecimal},
      {0xF7, Key::KpDivide},
      {0x2A, Key::KpMultiply},
      {0x01001120, Key::KpMultiply},
      {0x2D, Key::KpSubtract},
      {0x2B, Key::KpAdd},
      {0x3D, Key::KpEqual},
      {0x01000000, Key::Escape},
      {0x01000004, Key::Enter},
      {0x01000001, Key::Tab},
      {0x01000003, Key::BackSpace},
      {0x01000006, Key::Insert},
      {0x01000007, Key::Delete},
      {0x01000014, Key::Right},
      {0x01000012, Key::Left},
      {0x01000015, Key::Down},
      {0x01000013, Key::Up},
      {0x01000016, Key::PageUp},
      {0x01000017, Key::PageDown},
      {0x01000010, Key::Home},
      {0x01000011, Key::End},
      {0x01000024, Key::CapsLock},
      {0x01000026, Key::ScrollLock},
      {0x01000025, Key::NumLock},
      {0x01000009, Key::PrintScreen},
      {0x01000008, Key::Pause},
      {0x01000005, Key::KpEnter},
      {0x01000020, Key::RightShift},
      {0x01000021, Key::RightControl},
      {0x01000023, Key::RightAlt},
      {0x01000053, Key::LeftSuper},
      {0x01000054, Key::RightSuper},
      {0x01000055, Key::Menu},
  };
  // The ranges below do not overlap these codes, so the order of the loops does not matter. Two Qt
  // codes may name one engine key, as both multiply codes do.
  for (const auto& [qt, engine] : single) keyTable[qt] = engine;
  // Ranges: letters, digits (to the keypad codes) and F1-F25.
  for (int32_t i = 0; i < 26; ++i) keyTable[0x41 + i] = Key::A + i;
  for (int32_t i = 0; i < 10; ++i) keyTable[0x30 + i] = Key::Kp0 + i;
  // For example, 0x0100003B is i = 11 and gives F1 + 11 = 81, which is F12.
  for (int32_t i = 0; i < 25; ++i) keyTable[0x01000030 + i] = Key::F1 + i;
}

InputEvent MakeEvent(int32_t type) { return InputEvent(type); }

// The codes the device state has room for; a feed of any other changes nothing and emits nothing.
constexpr int32_t kNumKeyCodes = 128;
bool IsKeyCode(int32_t key) { return key >= 0 && key < kNumKeyCodes; }
bool IsMouseButton(int32_t button) { return button >= 0 && button < MouseButton::NumMouseButtons; }

}  // namespace

// The devices point at this object's own notifier, so a copied or moved manager would keep
// reporting to the old one; it has to stay where it was built.
inputMgrBase::inputMgrBase() {
  keyboard.notifier = &notifier;
  mouse.notifier = &notifier;
  touchpad.notifier = &notifier;
}

void inputMgrBase::setup(const InputSetup& setup) {
  singleTapDetector.numRequiredTaps = 1;
  doubleTapDetector.numRequiredTaps = 2;
  valid = true;
  setup_ = setup;
  for (const auto& pair : setup.GamepadMappings) addGamepadMapping(pair.key, pair.value);
}

void inputMgrBase::discard() { valid = false; }

// Clears what is valid for one frame and keeps what goes on: held keys and buttons, positions, and
// a pan or pinch in progress. Run before the application's queries, it would wipe the flags they
// look for.
void inputMgrBase::reset() {
  if (keyboard.attached) {
    keyboard.down.reset();
    keyboard.up.reset();
    keyboard.repeat.reset();
    clearText();
  }
  if (mouse.attached) {
    // Drops the down and up bits and keeps the held one, so a button pressed this frame still
    // reads as pressed in the next.
    for (uint8_t& flags : mouse.buttons) flags &= mouseState::kPressed;
    mouse.movement = glm::vec2(0.0f);
    mouse.scroll = glm::vec2(0.0f);
  }
  if (touchpad.attached) {
    touchpad.tapped = touchpad.doubleTapped = false;
    touchpad.panningStarted = touchpad.panningEnded = false;
    touchpad.pinchingStarted = touchpad.pinchingEnded = false;
    touchpad.movement[0] = touchpad.movement[1] = glm::vec2(0.0f);
  }
  for (gamepadState& gamepad : gamepads) {
    if (!gamepad.attached) continue;
    gamepad.down = gamepad.up = 0;
    for (float& axis : gamepad.axes) axis = 0;
  }
}

Core* inputMgrBase::core() const {
  QEL_ASSERT(this->appContext);
  return appContext->core();
}

int32_t inputMgrBase::SubscribeEvents(inputNotifier::Callback callback) {
  const int32_t id = ++notifier.lastId;
  notifier.subscribers.Add(id, std::move(callback));
  return id;
}

void inputMgrBase::UnsubscribeEvents(int32_t id) { notifier.subscribers.Erase(id); }

void inputMgrBase::notifyEvent(const InputEvent& event) {
  // A copy, so that subscribers may change the subscriptions while they are called.
  std::vector<inputNotifier::Callback> subscribers;
  subscribers.reserve(notifier.subscribers.Size());
  for (const auto& pair : notifier.subscribers) subscribers.push_back(pair.value);
  // A subscriber removed during this loop still receives the event; one added during it receives
  // only later ones.
  for (const auto& subscriber : subscribers)
    if (subscriber) subscriber(event);
}

int32_t inputMgrBase::callMouseButtonHandler(const InputEvent& event) {
  return notifier.mouseButtonHandler && *notifier.mouseButtonHandler
             ? (*notifier.mouseButtonHandler)(event)
             : 0;
}

// The state is written before the event goes out, so a subscriber asking KeyPressed() for this key
// gets true.
void inputMgrBase::onKeyDown(int32_t key) {
  if (!IsKeyCode(key)) return;
  keyboard.down.set(key);
  keyboard.pressed.set(key);
  InputEvent event = MakeEvent(InputEventType::KeyDown);
  event.KeyCode = key;
  notifyEvent(event);
}

void inputMgrBase::onKeyUp(int32_t key) {
  if (!IsKeyCode(key)) return;
  keyboard.up.set(key);
  keyboard.pressed.clear(key);
  InputEvent event = MakeEvent(InputEventType::KeyUp);
  event.KeyCode = key;
  notifyEvent(event);
}

void inputMgrBase::onKeyRepeat(int32_t key) {
  if (!IsKeyCode(key)) return;
  keyboard.repeat.set(key);
  InputEvent event = MakeEvent(InputEventType::KeyRepeat);
  event.KeyCode = key;
  notifyEvent(event);
}

// A full buffer drops the character from the text but still sends its event. The terminator goes
// one past the last character, so the buffer needs kMaxText + 1 units.
void inputMgrBase::onWChar(uint16_t c) {
  if (keyboard.textLength < keyboardState::kMaxText) {
    keyboard.text[keyboard.textLength++] = c;
    keyboard.text[keyboard.textLength] = 0;
  }
  InputEvent event = MakeEvent(InputEventType::WChar);
  event.WChar = c;
  notifyEvent(event);
}

void inputMgrBase::clearText() {
  keyboard.textLength = 0;
  keyboard.text[0] = 0;
}

namespace {

bool IsDragButton(int32_t button) {
  return button == MouseButton::Left || button == MouseButton::Right;
}

}  // namespace

// A press only notes where a drag would start; the pan itself begins with the next move.
// Subscribers hear of the button before the handler, whose answer is the result.
int32_t inputMgrBase::onMouseButtonDown(int32_t button) {
  if (!IsMouseButton(button)) return 0;
  if (IsDragButton(button)) {
    // A second drag button cancels the pan of the first. With left dragging and right pressed at
    // (50, 20), subscribers get PanningCancelled, and the next move starts a new pan from (50,
    // 20).
    if (mouse.dragging) {
      const InputEvent cancelled = MakeEvent(InputEventType::PanningCancelled);
      notifyEvent(cancelled);
      mouse.tracker.addSample(cancelled);
    }
    mouse.dragStartPosition = mouse.position;
    mouse.dragging = false;
  }
  mouse.buttons[button] |= mouseState::kDown | mouseState::kPressed;
  InputEvent event = MakeEvent(InputEventType::MouseButtonDown);
  event.Button = button;
  notifyEvent(event);
  return callMouseButtonHandler(event);
}

int32_t inputMgrBase::onMouseButtonUp(int32_t button) {
  if (!IsMouseButton(button)) return 0;
  mouse.buttons[button] = (mouse.buttons[button] & ~mouseState::kPressed) | mouseState::kUp;
  InputEvent event = MakeEvent(InputEventType::MouseButtonUp);
  event.Button = button;
  notifyEvent(event);
  const int32_t result = callMouseButtonHandler(event);
  // No move since the press means there is no pan to end: a plain click stops here.
  if (!IsDragButton(button) || !mouse.dragging) return result;

  // One release ends the pan even while the other drag button is held; the next move then starts a
  // new pan, still measured from the last press.
  mouse.dragging = false;
  InputEvent ended = MakeEvent(InputEventType::PanningEnded);
  ended.TouchPosition[0] = mouse.position;
  ended.TouchStartPosition[0] = mouse.dragStartPosition;
  notifyEvent(ended);
  // The release is added before the velocity is asked for, so that the estimate can take the last
  // stretch of the movement into account.
  mouse.tracker.addSample(ended);
  float vx = 0, vy = 0;
  if (mouse.tracker.velocity(0, vx, vy)) {
    // The event is reused, so the fling also carries the touch positions and the time of the
    // PanningEnded before it.
    ended.Type = InputEventType::Fling;
    ended.FlingPosition[0] = mouse.position;
    ended.FlingStartPosition[0] = mouse.dragStartPosition;
    ended.Velocity = glm::vec2(vx, vy);
    Log::Info("fling event, down position: %.2f,%.2f, up position: %.2f,%.2f, vx: %.2f, vy: %.2f\n",
              mouse.dragStartPosition.x, mouse.dragStartPosition.y, mouse.position.x,
              mouse.position.y, vx, vy);
    notifyEvent(ended);
  }
  return result;
}

int32_t inputMgrBase::onMouseDoubleClick(int32_t button) {
  InputEvent event = MakeEvent(InputEventType::MouseDoubleClick);
  event.Button = button;
  notifyEvent(event);
  return callMouseButtonHandler(event);
}

void inputMgrBase::onMouseMove(const glm::vec2& position) {
  // Taken before the position is overwritten: from (100, 50) to (103, 48) the movement is (3, -2).
  mouse.movement = position - mouse.position;
  mouse.position = position;
  onMouseMoved();
}

void inputMgrBase::onMouseMove(const glm::vec2& position, const glm::vec2& movement) {
  mouse.movement = movement;
  mouse.position = position;
  onMouseMoved();
}

void inputMgrBase::onMouseMoveBy(const glm::vec2& movement) {
  mouse.movement = movement;
  onMouseMoved();
}

void inputMgrBase::onMouseMoved() {
  InputEvent moved = MakeEvent(InputEventType::MouseMove);
  moved.MouseMovement = mouse.movement;
  moved.MousePosition = mouse.position;
  notifyEvent(moved);

  // A held left or right button drags like one finger, from the first move on.
  if (!mouse.dragging) {
    if (!(mouse.buttons[MouseButton::Left] & mouseState::kPressed) &&
        !(mouse.buttons[MouseButton::Right] & mouseState::kPressed))
      return;
    // This move goes out as PanningStarted, which carries no movement; its distance shows only as
    // the gap between the position and the start position.
    mouse.dragging = true;
    InputEvent started = MakeEvent(InputEventType::PanningStarted);
    started.TouchPosition[0] = mouse.position;
    started.TouchStartPosition[0] = mouse.dragStartPosition;
    notifyEvent(started);
    mouse.tracker.addSample(started);
  } else {
    InputEvent panning = MakeEvent(InputEventType::Panning);
    panning.TouchPosition[0] = mouse.position;
    panning.TouchStartPosition[0] = mouse.dragStartPosition;
    panning.TouchMovement[0] = mouse.movement;
    notifyEvent(panning);
    mouse.tracker.addSample(panning);
  }
}

void inputMgrBase::onMouseScroll(const glm::vec2& scroll) {
  // Overwrites rather than adds: two scrolls in a frame send two events, but a query afterwards
  // sees the second alone.
  mouse.scroll = scroll;
  InputEvent event = MakeEvent(InputEventType::MouseScroll);
  event.ScrollMovement = scroll;
  notifyEvent(event);
}

// The default id replaces the fallback and is not put in the table; lookups that find no entry for
// a pad use that fallback.
void inputMgrBase::addGamepadMapping(const StringAtom& id, const GamepadMapping& mapping) {
  if (id == InputSetup::DefaultMappingId) {
    defaultMapping = mapping;
  } else if (mappings.Contains(id)) {
    mappings[id] = mapping;
  } else {
    mappings.Add(id, mapping);
  }
}

const GamepadMapping& inputMgrBase::lookupGamepadMapping(const StringAtom& id) const {
  return mappings.Contains(id) ? mappings[id] : defaultMapping;
}

// Puts the touch's time in place of the time the event was built, so that samples are spaced by
// the touches and not by their handling. Only pan events are fed to the tracker.
void inputMgrBase::emitTouchEvent(InputEvent& event, bool feedTracker) {
  event.Time = touchpad.time;
  notifyEvent(event);
  if (feedTracker) touchpad.tracker.addSample(event);
}

// One touch goes to each enabled detector in turn, so it can cause several events, and a later
// detector overwrites the position an earlier one stored.
void inputMgrBase::onTouchEvent(const touchEvent& e) {
  if (!touchpad.attached) return;
  touchpad.time = e.time;

  if (setup_.PanEnabled) {
    switch (panDetector_.detect(e)) {
      case gestureState::start: {
        touchpad.panningStarted = touchpad.panning = true;
        touchpad.position[0] = panDetector_.position;
        touchpad.startPosition[0] = panDetector_.startPosition;
        InputEvent event(InputEventType::PanningStarted);
        event.TouchPosition[0] = touchpad.position[0];
        event.TouchStartPosition[0] = touchpad.startPosition[0];
        emitTouchEvent(event, true);
        break;
      }
      case gestureState::move: {
        touchpad.panning = true;
        // Uses the previous position, so it must come before the next line replaces it.
        touchpad.movement[0] = panDetector_.position - touchpad.position[0];
        touchpad.position[0] = panDetector_.position;
        touchpad.startPosition[0] = panDetector_.startPosition;
        InputEvent event(InputEventType::Panning);
        event.TouchPosition[0] = touchpad.position[0];
        event.TouchStartPosition[0] = touchpad.startPosition[0];
        event.TouchMovement[0] = touchpad.movement[0];
        emitTouchEvent(event, true);
        break;
      }
      case gestureState::end: {
        touchpad.panning = false;
        touchpad.panningEnded = true;
        touchpad.position[0] = panDetector_.position;
        touchpad.startPosition[0] = panDetector_.startPosition;
        InputEvent event(InputEventType::PanningEnded);
        event.TouchPosition[0] = touchpad.position[0];
        event.TouchStartPosition[0] = touchpad.startPosition[0];
        emitTouchEvent(event, true);
        float vx = 0, vy = 0;
        // The tracker may have no answer, and then the pan ends without a fling. emitTouchEvent
        // has already written the touch time into this event, and a fling is not a sample, hence
        // the plain notifyEvent below.
        if (touchpad.tracker.velocity(0, vx, vy)) {
          event.Type = InputEventType::Fling;
          event.FlingPosition[0] = touchpad.position[0];
          event.FlingStartPosition[0] = touchpad.startPosition[0];
          event.Velocity = glm::vec2(vx, vy);
          notifyEvent(event);
        } else {
          Log::Info("no velocity\n");
        }
        break;
      }
      default:
        // Another answer while a pan is running means the detector gave it up, so subscribers get
        // a close to the PanningStarted they saw.
        if (touchpad.panning) {
          touchpad.panning = false;
          InputEvent event(InputEventType::PanningCancelled);
          emitTouchEvent(event, true);
        }
        break;
    }
    touchpad.touching = panDetector_.tracking();
    touchpad.position[0] = panDetector_.position;
    if (e.type == touchEvent::began) {
      InputEvent event(InputEventType::TouchBegan);
      event.TouchPosition[0] = e.points[0].pos;
      event.TouchStartPosition[0] = touchpad.startPosition[0];
      emitTouchEvent(event, false);
    }
  }

  // The references let one loop feed either detector and set the matching flag. If both fire on
  // one touch, Tapped goes out before DoubleTapped.
  const struct {
    bool enabled;
    tapDetector& detector;
    bool& flag;
    int32_t type;
  } taps[] = {
      {setup_.TapEnabled, singleTapDetector, touchpad.tapped, InputEventType::Tapped},
      {setup_.DoubleTapEnabled, doubleTapDetector, touchpad.doubleTapped,
       InputEventType::DoubleTapped},
  };
  for (const auto& tap : taps) {
    if (!tap.enabled || tap.detector.detect(e) != gestureState::action) continue;
    tap.flag = true;
    touchpad.position[0] = touchpad.startPosition[0] = tap.detector.position;
    InputEvent event(tap.type);
    event.TouchPosition[0] = touchpad.position[0];
    event.TouchStartPosition[0] = touchpad.startPosition[0];
    emitTouchEvent(event, false);
  }

  if (setup_.PinchEnabled) {
    const gestureState::Code result = pinchDetector_.detect(e);
    const auto takePositions = [this] {
      touchpad.position[0] = pinchDetector_.position0;
      touchpad.position[1] = pinchDetector_.position1;
      touchpad.startPosition[0] = pinchDetector_.startPosition0;
      touchpad.startPosition[1] = pinchDetector_.startPosition1;
    };
    // Reads the touchpad state, so takePositions() must have run first.
    const auto pinchEvent = [this](int32_t type) {
      InputEvent event(type);
      for (int k = 0; k < 2; ++k) {
        event.TouchPosition[k] = touchpad.position[k];
        event.TouchStartPosition[k] = touchpad.startPosition[k];
      }
      return event;
    };
    if (result == gestureState::start) {
      touchpad.pinchingStarted = touchpad.pinching = true;
      takePositions();
      InputEvent event = pinchEvent(InputEventType::PinchingStarted);
      emitTouchEvent(event, false);
    } else if (result == gestureState::move) {
      touchpad.pinching = true;
      // Both movements need the old positions: from (10, 10) to (14, 10) gives (4, 0), but after
      // takePositions() it would be (0, 0).
      touchpad.movement[0] = pinchDetector_.position0 - touchpad.position[0];
      touchpad.movement[1] = pinchDetector_.position1 - touchpad.position[1];
      takePositions();
      InputEvent event = pinchEvent(InputEventType::Pinching);
      event.TouchMovement[0] = touchpad.movement[0];
      event.TouchMovement[1] = touchpad.movement[1];
      emitTouchEvent(event, false);
    } else if (result == gestureState::end) {
      touchpad.pinching = false;
      touchpad.pinchingEnded = true;
      takePositions();
      InputEvent event = pinchEvent(InputEventType::PinchingEnded);
      emitTouchEvent(event, false);
    } else if (touchpad.pinching) {
      // The detector no longer reports a pinch, so the cancel event closes the one subscribers
      // were told of, without positions.
      touchpad.pinching = false;
      InputEvent event(InputEventType::PinchingCancelled);
      emitTouchEvent(event, false);
    }
  }
}

// Passes on gestures that the host recognised itself. Only the start position is stored, for the
// later phases to repeat. The detectors, the tracker and the touch flags are not involved, so
// TouchPanning() does not show these pans.
void inputMgrBase::onGestureEvent(const hostGesture& g) {
  if (g.kind == hostGesture::pan) {
    if (g.phase == gestureState::start) {
      touchpad.startPosition[0] = g.position;
      InputEvent event(InputEventType::PanningStarted);
      event.TouchPosition[0] = event.TouchStartPosition[0] = g.position;
      notifyEvent(event);
    } else if (g.phase == gestureState::move) {
      InputEvent event(InputEventType::Panning);
      event.TouchPosition[0] = g.position;
      event.TouchStartPosition[0] = touchpad.startPosition[0];
      event.TouchMovement[0] = g.delta;
      notifyEvent(event);
    } else if (g.phase == gestureState::end) {
      InputEvent event(InputEventType::Fling);
      event.FlingPosition[0] = g.position;
      event.FlingStartPosition[0] = touchpad.startPosition[0];
      event.Velocity = g.velocity;
      notifyEvent(event);
    }
  } else if (g.kind == hostGesture::pinch) {
    if (g.phase == gestureState::start) {
      touchpad.startPosition[0] = g.position;
      InputEvent event(InputEventType::PinchingStarted);
      event.TouchStartPosition[0] = g.position;
      notifyEvent(event);
    } else if (g.phase == gestureState::move) {
      InputEvent event(InputEventType::Pinching);
      event.TouchStartPosition[0] = touchpad.startPosition[0];
      event.Scale = g.scale;
      notifyEvent(event);
    } else if (g.phase == gestureState::end) {
      InputEvent event(InputEventType::PinchingEnded);
      event.TouchStartPosition[0] = touchpad.startPosition[0];
      notifyEvent(event);
    }
  } else if (g.kind == hostGesture::touchDown) {
    InputEvent event(InputEventType::TouchBegan);
    event.TouchPosition[0] = g.position;
    event.GestureValue = g.value;
    notifyEvent(event);
  }
}

int32_t qtInputMgr::translateKey(int32_t qtKey) {
  // Uses find() and not operator[], which would add an entry for each unknown key.
  const auto found = keyTable.find(qtKey);
  return found == keyTable.end() ? Key::InvalidKey : found->second;
}

// Null without platform data, which is why callers test the result before use.
glQtBridge* qtInputMgr::bridge() const {
  QEL_ASSERT(this->appContext);
  PlatformData* data = appContext->platformData();
  return data ? data->bridge : nullptr;
}

void qtInputMgr::setup(const InputSetup& setup) {
  inputMgrBase::setup(setup);
  FillKeyTable();
  keyboard.attached = true;
  mouse.attached = true;
  // Must exist before the listener is set: an event posted without it would carry an expired token
  // and be dropped.
  alive = std::make_shared<int>(0);
  if (glQtBridge* bridge = this->bridge()) bridge->setInputEventListener(this);
  runLoopId = core()->PostRunLoop()->Add([this] { reset(); });
}

void qtInputMgr::discard() {
  core()->PostRunLoop()->Remove(runLoopId);
  runLoopId = 0;
  // Waits for a dispatch in progress on the GUI thread.
  if (glQtBridge* bridge = this->bridge()) bridge->setInputEventListener(nullptr);
  // Comes after the listener is gone, so that no event reads the token while it is cleared, and
  // turns closures still queued into no-ops.
  alive.reset();
  inputMgrBase::discard();
}

// The closure holds a bare pointer to the manager, which may be freed before it runs, so the token
// is tested first and the work is dropped once discard() has released it. This relies on closures
// running on the thread that calls discard(), since the token is not held during the work.
void qtInputMgr::post(std::function<void(qtInputMgr&)> work) {
  core()->PostClosure([this, token = std::weak_ptr<int>(alive), work = std::move(work)] {
    if (token.lock()) work(*this);
  });
}

glm::vec2 qtInputMgr::scaledPosition(int x, int y) const {
  // std::round takes halves away from zero: at a ratio of 1.5, 101 becomes 151.5 and then 152.
  const double ratio = appContext->DevicePixelRatio();
  return glm::vec2(static_cast<float>(std::round(x * ratio)),
                   static_cast<float>(std::round(y * ratio)));
}

// The event is Qt's and may be gone after this call, so the closures capture plain numbers and not
// the pointer. A null event fails the dynamic_cast and is ignored too.
void qtInputMgr::onMouseEvent(int code, QInputEvent* event) {
  // An event that is not of the kind its code names says nothing.
  if (code == kWheel) {
    const auto* wheelEvent = dynamic_cast<const QWheelEvent*>(event);
    if (wheelEvent == nullptr) return;
    const QPoint delta = wheelEvent->angleDelta();
    if (delta.x() == 0 && delta.y() == 0) return;
    const glm::vec2 scroll(static_cast<float>(delta.x() / kWheelStep),
                           static_cast<float>(delta.y() / kWheelStep));
    post([scroll](qtInputMgr& manager) { manager.onMouseScroll(scroll); });
    return;
  }
  const auto* mouseEvent = dynamic_cast<const QMouseEvent*>(event);
  if (mouseEvent == nullptr) return;
  const QPoint position = mouseEvent->pos();
  if (code == kMove) {
    post([x = position.x(), y = position.y()](qtInputMgr& manager) {
      manager.onMouseMove(manager.scaledPosition(x, y));
    });
    return;
  }
  int32_t button = MouseButton::InvalidMouseButton;
  switch (mouseEvent->button()) {
    case Qt::LeftButton:
      button = MouseButton::Left;
      break;
    case Qt::RightButton:
      button = MouseButton::Right;
      break;
    case Qt::MiddleButton:
      button = MouseButton::Middle;
      break;
    default:
      return;
  }
  switch (code) {
    case kPress:
      post([x = position.x(), y = position.y(), button](qtInputMgr& manager) {
        // The position comes first because onMouseButtonDown takes the drag start from it; no
        // MouseMove is sent for the jump.
        manager.mouse.position = manager.scaledPosition(x, y);
        manager.onMouseButtonDown(button);
      });
      break;
    case kRelease:
      post([x = position.x(), y = position.y(), button](qtInputMgr& manager) {
        manager.mouse.position = manager.scaledPosition(x, y);
        manager.onMouseButtonUp(button);
      });
      break;
    case kDoubleClick:
      post([button](qtInputMgr& manager) { manager.onMouseDoubleClick(button); });
      break;
    default:
      break;
  }
}

void qtInputMgr::onKeyEvent(int code, QKeyEvent* event) {
  if (event == nullptr) return;
  const int32_t qtKey = event->key();
  post([code, qtKey](qtInputMgr& manager) {
    // Translated here and not before posting, so that lookups happen on the thread that fills the
    // key table and need no lock.
    const int32_t key = translateKey(qtKey);
    if (code == kPress) {
      manager.onKeyDown(key);
    } else if (code == kRelease) {
      manager.onKeyUp(key);
    }
  });
}

}  // namespace qelengine::_priv
