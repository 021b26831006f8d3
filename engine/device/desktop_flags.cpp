// The desktop flags' one instance each.
#include "engine/device/desktop_flags.h"

namespace penwise {

std::atomic<bool> userDidSwitchOut{false};
std::atomic<bool> macosx10_3{false};

}  // namespace penwise
