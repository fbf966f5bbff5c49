// Engine input events and their codes. Times are microseconds of the engine clock; positions are
// in the host view's device pixels.
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>

namespace qelengine {

// Defines the vocabulary that the input manager and its subscribers share: event types, mouse
// buttons, key codes and the event itself. The manager builds an InputEvent with one of these
// types, fills in the fields that type uses and passes it to the subscribers, so Type decides
// which fields are worth reading. The numbers matter beyond naming: button and key codes index the
// device state, and letters, keypad digits and function keys are computed by adding an offset to
// the first of their run.
struct InputEventType {
  enum Code : int32_t {
    KeyDown = 0,
    KeyUp = 1,
    KeyRepeat = 2,
    WChar = 3,
    MouseMove = 4,
    MouseButtonDown = 5,
    MouseButtonUp = 6,
    MouseScroll = 7,
    MouseDoubleClick = 8,
    Tapped = 9,
    DoubleTapped = 10,
    TouchBegan = 11,
    PanningStarted = 12,
    Panning = 13,
    PanningEnded = 14,
    PanningCancelled = 15,
    PinchingStarted = 16,
    Pinching = 17,
    PinchingEnded = 18,
    PinchingCancelled = 19,
    Fling = 20,
    NumInputEventTypes = 21,
  };
};

struct MouseButton {
  enum Code : int32_t {
    Left = 0,
    Middle = 1,
    Right = 2,
    NumMouseButtons = 3,
    // Lies past the count, so range checks refuse it; events without a button carry it.
    InvalidMouseButton = 4,
  };
};

// Engine key codes. The main keyboard's digits, minus, period and equal arrive as their keypad
// codes, since the host gives both the same key.
struct Key {
  enum Code : int32_t {
    // Also what a host key without a translation becomes; 0 is inside the key state's range, so it
    // is recorded and sent like other codes.
    InvalidKey = 0,
    Space = 1,
    Apostrophe = 2,
    Comma = 3,
    Minus = 4,
    Period = 5,
    Slash = 6,
    N0 = 7,
    N1 = 8,
    N2 = 9,
    N3 = 10,
    N4 = 11,
    N5 = 12,
    N6 = 13,
    N7 = 14,
    N8 = 15,
    N9 = 16,
    Semicolon = 17,
    Equal = 18,
    // A to Z must stay consecutive: the key table maps Qt's 0x43 to A + 2 = 21, which is C.
    A = 19,
    B = 20,
    C = 21,
    D = 22,
    E = 23,
    F = 24,
    G = 25,
    H = 26,
    I = 27,
    J = 28,
    K = 29,
    L = 30,
    M = 31,
    N = 32,
    O = 33,
    P = 34,
    Q = 35,
    R = 36,
    S = 37,
    T = 38,
    U = 39,
    V = 40,
    W = 41,
    X = 42,
    Y = 43,
    Z = 44,
    LeftBracket = 45,
    BackSlash = 46,
    RightBracket = 47,
    GraveAccent = 48,
    World1 = 49,
    World2 = 50,
    Escape = 51,
    Enter = 52,
    Tab = 53,
    BackSpace = 54,
    Insert = 55,
    Delete = 56,
    Right = 57,
    Left = 58,
    Down = 59,
    Up = 60,
    PageUp = 61,
    PageDown = 62,
    Home = 63,
    End = 64,
    CapsLock = 65,
    ScrollLock = 66,
    NumLock = 67,
    PrintScreen = 68,
    Pause = 69,
    F1 = 70,
    F2 = 71,
    F3 = 72,
    F4 = 73,
    F5 = 74,
    F6 = 75,
    F7 = 76,
    F8 = 77,
    F9 = 78,
    F10 = 79,
    F11 = 80,
    F12 = 81,
    F13 = 82,
    F14 = 83,
    F15 = 84,
    F16 = 85,
    F17 = 86,
    F18 = 87,
    F19 = 88,
    F20 = 89,
    F21 = 90,
    F22 = 91,
    F23 = 92,
    F24 = 93,
    F25 = 94,
    Kp0 = 95,
    Kp1 = 96,
    Kp2 = 97,
    Kp3 = 98,
    Kp4 = 99,
    Kp5 = 100,
    Kp6 = 101,
    Kp7 = 102,
    Kp8 = 103,
    Kp9 = 104,
    KpDecimal = 105,
    KpDivide = 106,
    KpMultiply = 107,
    KpSubtract = 108,
    KpAdd = 109,
    KpEnter = 110,
    KpEqual = 111,
    LeftShift = 112,
    LeftControl = 113,
    LeftAlt = 114,
    LeftSuper = 115,
    RightShift = 116,
    RightControl = 117,
    RightAlt = 118,
    RightSuper = 119,
    Menu = 120,
    NumKeys = 121,
  };
};

// One record serves the different types: fields a type does not use keep the defaults below. Pans
// and taps fill only slot 0 of the arrays, while pinches detected from touches fill both.
struct InputEvent {
  InputEvent();
  explicit InputEvent(int32_t type);

  int32_t Type = 0;
  int32_t KeyCode = 0;
  uint16_t WChar = 0;
  glm::vec2 MouseMovement{0.0f};
  glm::vec2 MousePosition{0.0f};
  glm::vec2 ScrollMovement{0.0f};
  int32_t Button = MouseButton::InvalidMouseButton;
  glm::vec2 TouchPosition[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 TouchStartPosition[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 TouchMovement[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 FlingPosition[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 FlingStartPosition[2] = {glm::vec2(0.0f), glm::vec2(0.0f)};
  glm::vec2 Velocity{0.0f};  // units per second
  // Set at construction; events made from touches then take the time of the touch.
  int64_t Time = 0;
  float Scale = 1.0f;
  uint64_t GestureValue = 0;
};

}  // namespace qelengine
