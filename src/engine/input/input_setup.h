// What the input module is set up with: gamepad mappings and which touch gestures to detect.
#pragma once

#include <cstdint>

#include "engine/core/containers/map.h"
#include "engine/core/string/string_atom.h"

namespace qelengine {

// How a device's raw buttons and axes become gamepad buttons and axes; -1 is unmapped.
struct GamepadMapping {
  static constexpr int32_t NumButtons = 17;
  static constexpr int32_t NumAxes = 6;

  struct AxisMapping {
    int32_t Axis = -1;  // raw axis 0-15
    float Scale = 1.0f;
    float Bias = 0.0f;
  };

  GamepadMapping() {
    for (int32_t& button : Buttons) button = -1;
  }

  int32_t Buttons[NumButtons];  // raw button 0-31
  AxisMapping Axes[NumAxes];
};

struct InputSetup {
  // The id under which a mapping serves every gamepad without one of its own.
  static constexpr const char* DefaultMappingId = "__default";

  Map<StringAtom, GamepadMapping> GamepadMappings;
  bool TapEnabled = true;
  bool DoubleTapEnabled = true;
  bool PinchEnabled = true;
  bool PanEnabled = true;
  // Consulted by no operation.
  bool ReservedFlag0 = true;
  bool ReservedFlag1 = true;
};

}  // namespace qelengine
