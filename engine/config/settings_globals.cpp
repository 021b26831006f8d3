// The one engine settings record.
#include "engine/config/settings.h"

namespace penwise {

EngineSettings gSettings;

}  // namespace penwise
