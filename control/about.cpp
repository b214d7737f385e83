// The About dialog.
#include "kelpgzip.h"

namespace kelp {

void ShowAbout() {}

} // namespace kelp
