// One way back to a fresh engine for tests and benchmarks that run it many times in one process:
// every floor's process-wide state at once, so that no fixture resets one part and forgets
// another.
#pragma once

namespace penwise {

// Only while no engine thread runs.
void resetEngineForTest();

}  // namespace penwise
