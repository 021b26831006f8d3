// The start-up sequence that brings a freshly opened unit to the point where it can stream.
#pragma once

namespace penwise {

// Tracking thread. Returns with the unit configured and its tables built (or cleared when the
// unit holds no usable calibration); ends the process when the unit cannot be identified or a
// rewritten configuration block cannot be read back; ends the thread when the unit goes away.
void NormStart();

}  // namespace penwise
