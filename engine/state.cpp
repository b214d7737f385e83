#include "state.h"

namespace engine {

State state;

} // namespace engine
