// Dock editing: the Dock's tile lists in the preference store, and the Dock's restart.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace penwise::uninstaller {

// Switches the effective user id: without `restore`, saves the current one in `saved` and sets
// `newId`; with it, sets the id in `saved` again. Whether the switch works is not examined.
void SetEUD(uid_t* saved, uid_t newId, bool restore);

// Whether "persistent-apps" or "persistent-others" of the current user's "com.apple.dock"
// domain holds a tile whose "tile-data" / "file-label" is exactly `label`.
bool ContainsItemInDock(std::string_view label);

// Takes the first matching tile out of the first list that holds one, writes the list back and
// asks the Dock to quit. True only when the changed list was written.
bool RemoveItemFromDock(std::string_view label);

// Asks the running Dock of this user to quit: SIGTERM to the first process whose executable is
// PENWISE_DOCK_PROCESS (an absolute path; no Dock when unset). 0 when one was asked, -1 when
// there is none, otherwise errno of the request.
int KillDock();

}  // namespace penwise::uninstaller
