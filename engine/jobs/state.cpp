#include "jobs/state.h"

namespace engine {

State state;
Job defaultjob(true);

} // namespace engine
