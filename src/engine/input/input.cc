/*
 * Answers the application's input queries from one manager object that it creates, owns and
 * destroys. Setup builds that manager in engine memory and Discard tears it down; in between, the
 * queries read the device state the manager keeps, and subscriptions and the mouse button handler
 * are stored in it. A null manager pointer means not set up, so the public calls test the pointer
 * first, then the index range, and only then read the state.
 */
#include "engine/input/input.h"

#include <new>

#include "engine/core/log.h"
#include "engine/input/input_mgr.h"

namespace qelengine {
namespace {

// Queries outside these ranges, or while the module is not set up, read nothing and answer false,
// 0, an empty text or a zero vector.
constexpr int32_t kNumKeyCodes = 128;
constexpr int32_t kNumTouches = 2;
const glm::vec2 kNoPosition(0.0f);
const glm::vec3 kNoVector(0.0f);
const uint16_t kNoText[1] = {0};
// The id a subscription gets when there is no manager to keep it; no subscription has it.
constexpr int32_t kNoSubscription = -1;

bool InRange(int32_t index, int32_t count) { return index >= 0 && index < count; }

}  // namespace

// Creates the module on the first call and returns the same one afterwards. The cast holds as long
// as nothing but an Input is stored in input_.
Input* AppContext::input() {
  if (!input_) input_ = std::make_unique<Input>();
  return static_cast<Input*>(input_.get());
}

Input::~Input() {
  if (manager) {
    manager->~inputMgr();
    Memory::Free(manager);
  }
}

void Input::Setup(AppContext* context, const InputSetup& setup) {
  // A second manager would take the place of the first, with its subscriptions and its listener.
  if (manager) {
    Log::Warn("Input: already setup, setup again does nothing\n");
    return;
  }
  appContext = context;
  // Alloc hands out raw storage, so the constructor is run by placement new, and tearing down has
  // to pair it with an explicit destructor call and Memory::Free rather than delete.
  void* block = Memory::Alloc(sizeof(_priv::inputMgr));
  Memory::Clear(block, sizeof(_priv::inputMgr));
  manager = new (block) _priv::inputMgr();
  // Needed before setup(): the manager finds its core and its bridge through this pointer and
  // asserts that it is there.
  manager->appContext = context;
  manager->setup(setup);
}

void Input::Discard() {
  if (manager == nullptr) return;
  manager->notifier.mouseButtonHandler.reset();
  // Unhooks the manager from the run loop and the host's listener, so that neither calls into the
  // block once it is freed.
  manager->discard();
  manager->~inputMgr();
  Memory::Free(manager);
  // Makes IsValid() false, keeps the destructor from freeing the block twice and lets Setup run
  // again.
  manager = nullptr;
}

int32_t Input::SubscribeEvents(std::function<void(const InputEvent&)> callback) {
  return manager ? manager->SubscribeEvents(std::move(callback)) : kNoSubscription;
}

void Input::UnsubscribeEvents(int32_t id) {
  if (manager) manager->UnsubscribeEvents(id);
}

// There is one handler at a time, unlike subscribers: a new one replaces the old, and its return
// value becomes the result of the manager's button call.
void Input::SetMouseButtonHandler(std::function<int32_t(const InputEvent&)> handler) {
  if (manager) manager->notifier.mouseButtonHandler = std::move(handler);
}

void Input::ClearMouseButtonHandler() {
  if (manager) manager->notifier.mouseButtonHandler.reset();
}

bool Input::KeyboardAttached() const { return manager && manager->keyboard.attached; }
bool Input::MouseAttached() const { return manager && manager->mouse.attached; }
bool Input::TouchpadAttached() const { return manager && manager->touchpad.attached; }
bool Input::SensorsAttached() const { return manager && manager->sensors.attached; }

// Pressed lasts from key down to key up, while down, up and repeat last until the manager's next
// reset(). A key hit and released between two resets therefore answers true for down and up and
// false for pressed.
bool Input::KeyPressed(int32_t key) const {
  return manager && InRange(key, kNumKeyCodes) && manager->keyboard.pressed.test(key);
}
bool Input::KeyDown(int32_t key) const {
  return manager && InRange(key, kNumKeyCodes) && manager->keyboard.down.test(key);
}
bool Input::KeyUp(int32_t key) const {
  return manager && InRange(key, kNumKeyCodes) && manager->keyboard.up.test(key);
}
bool Input::KeyRepeat(int32_t key) const {
  return manager && InRange(key, kNumKeyCodes) && manager->keyboard.repeat.test(key);
}
bool Input::AnyKeyPressed() const { return manager && manager->keyboard.pressed.any(); }
bool Input::AnyKeyDown() const { return manager && manager->keyboard.down.any(); }
bool Input::AnyKeyUp() const { return manager && manager->keyboard.up.any(); }
bool Input::AnyKeyRepeat() const { return manager && manager->keyboard.repeat.any(); }
// Points into the manager's buffer, which new characters extend and reset() empties, so a caller
// copies the text to keep it.
const uint16_t* Input::Text() const { return manager ? manager->keyboard.text : kNoText; }

bool Input::MouseButtonPressed(int32_t button) const {
  return manager && InRange(button, MouseButton::NumMouseButtons) &&
         (manager->mouse.buttons[button] & _priv::mouseState::kPressed);
}
bool Input::MouseButtonDown(int32_t button) const {
  return manager && InRange(button, MouseButton::NumMouseButtons) &&
         (manager->mouse.buttons[button] & _priv::mouseState::kDown);
}
bool Input::MouseButtonUp(int32_t button) const {
  return manager && InRange(button, MouseButton::NumMouseButtons) &&
         (manager->mouse.buttons[button] & _priv::mouseState::kUp);
}
// The reference follows the live state: it shows later moves and ends with the manager at Discard,
// so copy the vector to compare positions over time.
const glm::vec2& Input::MousePosition() const {
  return manager ? manager->mouse.position : kNoPosition;
}
const glm::vec2& Input::MouseMovement() const {
  return manager ? manager->mouse.movement : kNoPosition;
}
const glm::vec2& Input::MouseScroll() const {
  return manager ? manager->mouse.scroll : kNoPosition;
}

void Input::AddGamepadMapping(const StringAtom& id, const GamepadMapping& mapping) {
  if (manager) manager->addGamepadMapping(id, mapping);
}
bool Input::GamepadAttached(int32_t index) const {
  return manager && InRange(index, _priv::inputMgrBase::MaxNumGamepads) &&
         manager->gamepads[index].attached;
}
StringAtom Input::GamepadId(int32_t index) const {
  return manager && InRange(index, _priv::inputMgrBase::MaxNumGamepads)
             ? manager->gamepads[index].id
             : StringAtom();
}

// Finds the raw bit that the pad's mapping assigns to the button and returns it as 0 or 1. A
// negative raw number means unmapped; others count modulo 32, which keeps the shift defined: 33
// reads bit 1. The caller must have checked the manager, index and button.
uint32_t Input::gamepadBits(int32_t index, int32_t button, uint32_t bits) const {
  const int32_t raw = manager->gamepads[index].mapping.Buttons[button];
  return raw < 0 ? 0 : (bits >> (raw & 31)) & 1;
}
bool Input::GamepadButtonPressed(int32_t index, int32_t button) const {
  return manager && InRange(index, _priv::inputMgrBase::MaxNumGamepads) &&
         InRange(button, GamepadMapping::NumButtons) &&
         gamepadBits(index, button, manager->gamepads[index].pressed);
}
bool Input::GamepadButtonDown(int32_t index, int32_t button) const {
  return manager && InRange(index, _priv::inputMgrBase::MaxNumGamepads) &&
         InRange(button, GamepadMapping::NumButtons) &&
         gamepadBits(index, button, manager->gamepads[index].down);
}
bool Input::GamepadButtonUp(int32_t index, int32_t button) const {
  return manager && InRange(index, _priv::inputMgrBase::MaxNumGamepads) &&
         InRange(button, GamepadMapping::NumButtons) &&
         gamepadBits(index, button, manager->gamepads[index].up);
}
float Input::GamepadAxisValue(int32_t index, int32_t axis) const {
  if (!manager || !InRange(index, _priv::inputMgrBase::MaxNumGamepads) ||
      !InRange(axis, GamepadMapping::NumAxes))
    return 0.0f;
  const _priv::gamepadState& gamepad = manager->gamepads[index];
  const GamepadMapping::AxisMapping& entry = gamepad.mapping.Axes[axis];
  // A mapping's raw axis past the sixteen that exist maps nothing, as -1 does.
  if (!InRange(entry.Axis, _priv::gamepadState::kNumRawAxes)) return 0.0f;
  // Scales first, then shifts: with a scale of 0.5 and a bias of 0.5, a raw -1 becomes 0, 0
  // becomes 0.5 and 1 stays 1. The early returns above give 0 without the bias.
  return gamepad.axes[entry.Axis] * entry.Scale + entry.Bias;
}
// Bypasses the mapping. Only the index is range-checked, since the mask folds the bit into 0-31:
// 32 reads bit 0 and -1 reads bit 31.
bool Input::GamepadRawButtonPressed(int32_t index, int32_t bit) const {
  return manager && InRange(index, _priv::inputMgrBase::MaxNumGamepads) &&
         ((manager->gamepads[index].pressed >> (bit & 31)) & 1);
}
bool Input::GamepadRawButtonDown(int32_t index, int32_t bit) const {
  return manager && InRange(index, _priv::inputMgrBase::MaxNumGamepads) &&
         ((manager->gamepads[index].down >> (bit & 31)) & 1);
}
bool Input::GamepadRawButtonUp(int32_t index, int32_t bit) const {
  return manager && InRange(index, _priv::inputMgrBase::MaxNumGamepads) &&
         ((manager->gamepads[index].up >> (bit & 31)) & 1);
}
float Input::GamepadRawAxisValue(int32_t index, int32_t axis) const {
  if (!manager || !InRange(index, _priv::inputMgrBase::MaxNumGamepads) ||
      !InRange(axis, _priv::gamepadState::kNumRawAxes))
    return 0.0f;
  return manager->gamepads[index].axes[axis];
}

// Touching, panning and pinching describe a state that goes on; the tapped, started and ended
// flags are cleared by reset(), so they answer true only until then.
bool Input::Touching() const { return manager && manager->touchpad.touching; }
bool Input::TouchTapped() const { return manager && manager->touchpad.tapped; }
bool Input::TouchDoubleTapped() const { return manager && manager->touchpad.doubleTapped; }
bool Input::TouchPanningStarted() const { return manager && manager->touchpad.panningStarted; }
bool Input::TouchPanning() const { return manager && manager->touchpad.panning; }
bool Input::TouchPanningEnded() const { return manager && manager->touchpad.panningEnded; }
bool Input::TouchPinchingStarted() const { return manager && manager->touchpad.pinchingStarted; }
bool Input::TouchPinching() const { return manager && manager->touchpad.pinching; }
bool Input::TouchPinchingEnded() const { return manager && manager->touchpad.pinchingEnded; }
const glm::vec2& Input::TouchPosition(int32_t touch) const {
  return manager && InRange(touch, kNumTouches) ? manager->touchpad.position[touch] : kNoPosition;
}
const glm::vec2& Input::TouchMovement(int32_t touch) const {
  return manager && InRange(touch, kNumTouches) ? manager->touchpad.movement[touch] : kNoPosition;
}
const glm::vec2& Input::TouchStartPosition(int32_t touch) const {
  return manager && InRange(touch, kNumTouches) ? manager->touchpad.startPosition[touch]
                                                : kNoPosition;
}

const glm::vec3& Input::SensorAcceleration() const {
  return manager ? manager->sensors.acceleration : kNoVector;
}
const glm::vec3& Input::SensorYawPitchRoll() const {
  return manager ? manager->sensors.yawPitchRoll : kNoVector;
}

}  // namespace qelengine
