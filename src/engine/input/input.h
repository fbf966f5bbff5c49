// The input module of an application context: sets up the input manager, answers device queries
// and holds the subscriptions to input events. Used on the engine thread.
//
// While the module is not set up, every query answers as one outside its range, and a text is
// empty; subscribing answers -1 and keeps nothing, and the other calls change nothing.
// A query outside its range answers false, 0, the empty atom or a zero vector: key codes 0-127,
// mouse buttons 0-2, gamepads 0-3, gamepad buttons 0-16 and axes 0-5, raw axes 0-15 (also as a
// mapping's target), touches 0-1. A raw button bit counts modulo 32.
#pragma once

#include <cstdint>
#include <functional>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/core/app_context.h"
#include "engine/input/input_event.h"
#include "engine/input/input_setup.h"

namespace qelengine {

namespace _priv {
class inputMgr;
}

class Input : public ModuleBase {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() override;

  // The context's platform data must carry the Qt bridge. A module set up already stays as it
  // is, with a warning.
  void Setup(AppContext* appContext, const InputSetup& setup);
  // Does nothing when the module is not set up.
  void Discard();
  bool IsValid() const { return manager != nullptr; }

  // An empty callback takes an id and is never called; an empty handler answers 0, as none does.
  int32_t SubscribeEvents(std::function<void(const InputEvent&)> callback);
  void UnsubscribeEvents(int32_t id);
  void SetMouseButtonHandler(std::function<int32_t(const InputEvent&)> handler);
  void ClearMouseButtonHandler();

  bool KeyboardAttached() const;
  bool MouseAttached() const;
  bool TouchpadAttached() const;
  bool SensorsAttached() const;

  bool KeyPressed(int32_t key) const;
  bool KeyDown(int32_t key) const;
  bool KeyUp(int32_t key) const;
  bool KeyRepeat(int32_t key) const;
  bool AnyKeyPressed() const;
  bool AnyKeyDown() const;
  bool AnyKeyUp() const;
  bool AnyKeyRepeat() const;
  // This frame's text, zero-terminated UTF-16.
  const uint16_t* Text() const;

  bool MouseButtonPressed(int32_t button) const;
  bool MouseButtonDown(int32_t button) const;
  bool MouseButtonUp(int32_t button) const;
  const glm::vec2& MousePosition() const;
  const glm::vec2& MouseMovement() const;
  const glm::vec2& MouseScroll() const;

  void AddGamepadMapping(const StringAtom& id, const GamepadMapping& mapping);
  bool GamepadAttached(int32_t index) const;
  StringAtom GamepadId(int32_t index) const;
  bool GamepadButtonPressed(int32_t index, int32_t button) const;
  bool GamepadButtonDown(int32_t index, int32_t button) const;
  bool GamepadButtonUp(int32_t index, int32_t button) const;
  float GamepadAxisValue(int32_t index, int32_t axis) const;
  bool GamepadRawButtonPressed(int32_t index, int32_t bit) const;
  bool GamepadRawButtonDown(int32_t index, int32_t bit) const;
  bool GamepadRawButtonUp(int32_t index, int32_t bit) const;
  float GamepadRawAxisValue(int32_t index, int32_t axis) const;

  bool Touching() const;
  bool TouchTapped() const;
  bool TouchDoubleTapped() const;
  bool TouchPanningStarted() const;
  bool TouchPanning() const;
  bool TouchPanningEnded() const;
  bool TouchPinchingStarted() const;
  bool TouchPinching() const;
  bool TouchPinchingEnded() const;
  const glm::vec2& TouchPosition(int32_t touch) const;
  const glm::vec2& TouchMovement(int32_t touch) const;
  const glm::vec2& TouchStartPosition(int32_t touch) const;

  const glm::vec3& SensorAcceleration() const;
  const glm::vec3& SensorYawPitchRoll() const;

  // The manager itself, for the platform layers that feed it.
  _priv::inputMgr* Manager() const { return manager; }

 private:
  uint32_t gamepadBits(int32_t index, int32_t button, uint32_t bits) const;

  _priv::inputMgr* manager = nullptr;
  AppContext* appContext = nullptr;
};

}  // namespace qelengine
