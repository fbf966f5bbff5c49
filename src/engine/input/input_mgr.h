// The input manager: per-frame device state, subscribers, gamepad mappings, gesture detectors and
// velocity trackers, and the Qt adapter in front of it.
//
// Everything here runs on the engine thread without locks, except the two listener operations of
// the Qt adapter, which the host calls on its GUI thread: they only read the Qt event and post a
// closure to the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/core/containers/map.h"
#include "engine/core/qt/gl_qt_bridge.h"
#include "engine/core/string/string_atom.h"
#include "engine/input/input_event.h"
#include "engine/input/input_setup.h"
#include "engine/input/touch_gestures.h"
#include "engine/input/velocity_tracker.h"

namespace qelengine {

class AppContext;
class Core;

namespace _priv {

// 128 keys as two words; bit k of word k / 64 is key code k.
struct keyBits {
  uint64_t words[2] = {0, 0};
  void set(int32_t key) { words[key >> 6] |= uint64_t{1} << (key & 63); }
  void clear(int32_t key) { words[key >> 6] &= ~(uint64_t{1} << (key & 63)); }
  bool test(int32_t key) const { return (words[key >> 6] >> (key & 63)) & 1; }
  bool any() const { return (words[0] | words[1]) != 0; }
  void reset() { words[0] = words[1] = 0; }
};

struct inputNotifier {
  using Callback = std::function<void(const InputEvent&)>;
  int32_t lastId = 0;
  Map<int32_t, Callback> subscribers;
  std::optional<std::function<int32_t(const InputEvent&)>> mouseButtonHandler;
};

struct keyboardState {
  static constexpr int32_t kMaxText = 128;
  bool attached = false;
  inputNotifier* notifier = nullptr;
  keyBits down, up, pressed, repeat;  // this frame's presses, releases, held keys, repeats
  int32_t textLength = 0;
  uint16_t text[kMaxText + 1] = {};
};

struct mouseState {
  // Bits of a button's flags.
  static constexpr uint8_t kDown = 1, kUp = 2, kPressed = 4;
  bool attached = false;
  glm::vec2 position{0.0f};
  glm::vec2 movement{0.0f};
  glm::vec2 scroll{0.0f};
  glm::vec2 dragStartPosition{0.0f};
  bool dragging = false;
  inputNotifier* notifier = nullptr;
  uint8_t buttons[MouseButton::NumMouseButtons] = {};
  VelocityTracker tracker;
};

struct touchpadState {
  bool attached = false;
  glm::vec2 position[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 movement[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 startPosition[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  bool touching = false;
  bool tapped = false;
  bool doubleTapped = false;
  bool panningStarted = false;
  bool panning = false;
  bool panningEnded = false;
  bool pinchingStarted = false;
  bool pinching = false;
  bool pinchingEnded = false;
  inputNotifier* notifier = nullptr;
  int64_t time = 0;
  VelocityTracker tracker;
};

struct sensorState {
  bool attached = false;
  glm::vec3 acceleration{0.0f, -9.80665f, 0.0f};
  glm::vec3 yawPitchRoll{0.0f};
};

struct gamepadState {
  static constexpr int32_t kNumRawAxes = 16;
  bool attached = false;
  StringAtom id;
  uint32_t down = 0, up = 0, pressed = 0;  // raw buttons 0-31
  float axes[kNumRawAxes] = {};
  GamepadMapping mapping;
};

class inputMgrBase {
 public:
  static constexpr int32_t MaxNumGamepads = 4;

  inputMgrBase();

  void setup(const InputSetup& setup);
  void discard();
  // Clears this frame's flags, text, movements and scroll; held state stays.
  void reset();
  bool isValid() const { return valid; }

  Core* core() const;

  int32_t SubscribeEvents(inputNotifier::Callback callback);
  void UnsubscribeEvents(int32_t id);
  // Calls every subscriber, in ascending id order. A subscriber may subscribe or unsubscribe.
  void notifyEvent(const InputEvent& event);
  int32_t callMouseButtonHandler(const InputEvent& event);

  // Key codes outside 0-127 and mouse buttons outside 0-2 change nothing and emit nothing; a
  // button's handler answer is then 0.
  void onKeyDown(int32_t key);
  void onKeyUp(int32_t key);
  void onKeyRepeat(int32_t key);
  void onWChar(uint16_t c);
  void clearText();

  int32_t onMouseButtonDown(int32_t button);
  int32_t onMouseButtonUp(int32_t button);
  int32_t onMouseDoubleClick(int32_t button);
  void onMouseMove(const glm::vec2& position);
  void onMouseMove(const glm::vec2& position, const glm::vec2& movement);
  void onMouseMoveBy(const glm::vec2& movement);
  void onMouseScroll(const glm::vec2& scroll);

  void addGamepadMapping(const StringAtom& id, const GamepadMapping& mapping);
  const GamepadMapping& lookupGamepadMapping(const StringAtom& id) const;

  // The touch step: raw touches through the gesture detectors. Needs an attached touchpad.
  void onTouchEvent(const touchEvent& event);
  // The host gesture step.
  void onGestureEvent(const hostGesture& gesture);

  keyboardState keyboard;
  mouseState mouse;
  touchpadState touchpad;
  sensorState sensors;
  gamepadState gamepads[MaxNumGamepads];
  bool valid = false;
  InputSetup setup_;
  inputNotifier notifier;
  tapDetector singleTapDetector;
  tapDetector doubleTapDetector;
  panDetector panDetector_;
  pinchDetector pinchDetector_;
  GamepadMapping defaultMapping;
  Map<StringAtom, GamepadMapping> mappings;
  AppContext* appContext = nullptr;

 private:
  void onMouseMoved();
  void emitTouchEvent(InputEvent& event, bool feedTracker);
};

// Moves the host's Qt events to the engine thread.
class qtInputMgr : public inputMgrBase, public glQtBridge::InputEventListener {
 public:
  // Mouse listener codes.
  static constexpr int kPress = 0, kRelease = 1, kDoubleClick = 2, kMove = 3, kWheel = 4;
  static constexpr double kWheelStep = 120.0;

  void setup(const InputSetup& setup);
  // Closures posted before the discard do nothing when they run afterwards.
  void discard();

  // A null event, or one of another kind than its code names (a wheel event for code 4, a mouse
  // event for the others), is ignored.
  void onMouseEvent(int code, QInputEvent* event) override;
  void onKeyEvent(int code, QKeyEvent* event) override;

  // The engine key code of a Qt key, 0 when it has none.
  static int32_t translateKey(int32_t qtKey);

  int32_t runLoopId = 0;

 private:
  void post(std::function<void(qtInputMgr&)> work);
  glm::vec2 scaledPosition(int x, int y) const;
  glQtBridge* bridge() const;

  // Expires at the discard; posted closures hold it weakly.
  std::shared_ptr<int> alive;
};

// The most derived manager: Input destroys it by this type, and nothing derives from it.
class inputMgr final : public qtInputMgr {};

}  // namespace _priv
}  // namespace qelengine
