// Finding and removing a tile in the Dock's preference lists.
#include "uninstaller/add_to_dock.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/preferences.h"
#include "uninstaller/running_applications.h"

namespace penwise::uninstaller {

namespace {

using platform::PreferenceArray;
using platform::PreferenceStore;
using platform::PreferenceUser;
using platform::PreferenceValue;

// Looks up and removes Dock tiles by label, working on copies of the preference lists. A change
// reaches the store only through setValue and synchronize, and the Dock is asked to quit only
// after that succeeded. Both public searches run between a pair of SetEUD calls, so a new early
// return there would leave the effective user id switched.
constexpr std::string_view kDockDomain = "com.apple.dock";
constexpr std::string_view kTileLists[] = {"persistent-apps", "persistent-others"};

// Tiles come from a preference file, so a missing key or a value of another type at any level
// counts as no match.
bool tileHasLabel(const PreferenceValue& tile, std::string_view label) {
  const auto* record = tile.asDictionary();
  if (record == nullptr) return false;
  const PreferenceValue* data = record->find("tile-data");
  if (data == nullptr || data->asDictionary() == nullptr) return false;
  const PreferenceValue* tileLabel = data->asDictionary()->find("file-label");
  return tileLabel != nullptr && tileLabel->asString() != nullptr &&
         *tileLabel->asString() == label;
}

// The list stored under `key`, or none when there is no list.
std::optional<PreferenceArray> copyTileList(PreferenceStore& store, std::string_view key) {
  std::optional<PreferenceValue> value =
      store.copyValue(key, kDockDomain, PreferenceUser::currentUser());
  if (!value || value->asArray() == nullptr) return std::nullopt;
  return *value->asArray();
}

}  // namespace

void SetEUD(uid_t* saved, uid_t newId, bool restore) {
  if (restore) {
    [[maybe_unused]] int ignored = ::seteuid(*saved);
    return;
  }
  *saved = ::geteuid();
  // In a process without root rights this fails and the id stays as it was; the later restore then
  // sets the id already in force.
  [[maybe_unused]] int ignored = ::seteuid(newId);
}

bool ContainsItemInDock(std::string_view label) {
  uid_t saved = 0;
  SetEUD(&saved, 0, false);
  PreferenceStore store;
  bool found = false;
  for (std::string_view key : kTileLists) {
    std::optional<PreferenceArray> tiles = copyTileList(store, key);
    if (!tiles) continue;
    for (const PreferenceValue& tile : *tiles)
      if (tileHasLabel(tile, label)) found = true;
  }
  SetEUD(&saved, 0, true);
  return found;
}

bool RemoveItemFromDock(std::string_view label) {
  uid_t saved = 0;
  SetEUD(&saved, 0, false);
  PreferenceStore store;
  bool removed = false;
  for (std::string_view key : kTileLists) {
    std::optional<PreferenceArray> tiles = copyTileList(store, key);
    if (!tiles) continue;
    bool takenOut = false;
    for (auto tile = tiles->begin(); tile != tiles->end(); ++tile) {
      if (tileHasLabel(*tile, label)) {
        tiles->erase(tile);
        takenOut = true;
        // The erase has invalidated the iterator, so the loop must end here.
        break;
      }
    }
    if (!takenOut) continue;
    const PreferenceUser user = PreferenceUser::currentUser();
    store.setValue(key, PreferenceValue(std::move(*tiles)), kDockDomain, user);
    // A list that could not be written is still in the Dock: nothing was removed, and a Dock
    // restarted now would only show the old list again.
    removed = store.synchronize(kDockDomain, user);
    // Ends the search even after a failed write. With the label in both lists, only the
    // "persistent-apps" tile goes and the other stays.
    break;
  }
  if (removed) KillDock();
  SetEUD(&saved, 0, true);
  return removed;
}

int KillDock() {
  const char* dock = std::getenv("PENWISE_DOCK_PROCESS");
  if (dock == nullptr || *dock != '/') return -1;
  // Uses the real user id, which seteuid leaves alone, so the switch in RemoveItemFromDock does
  // not change whose Dock is sought.
  std::vector<pid_t> docks = processesRunning(dock, ::getuid());
  if (docks.empty()) return -1;
  return ::kill(docks.front(), SIGTERM) == 0 ? 0 : errno;
}

}  // namespace penwise::uninstaller
