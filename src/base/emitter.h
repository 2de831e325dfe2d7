// Where back-end events go: the application's event manager in the program, a recorder in tests.
#pragma once

#include <string_view>

#include "base/json.h"

namespace brume {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Sends the named event with its payload to every window; false when nothing could receive it.
  virtual bool Emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace brume
