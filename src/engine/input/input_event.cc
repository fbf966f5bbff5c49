/*
 * Both constructors stamp the event with the engine clock's current time.
 */
#include "engine/input/input_event.h"

#include "engine/core/memory.h"

namespace qelengine {

InputEvent::InputEvent() : Time(Clock::Now()) {}

InputEvent::InputEvent(int32_t type) : Type(type), Time(Clock::Now()) {}

}  // namespace qelengine
