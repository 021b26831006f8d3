// The shared list of global login items, kept as XDG autostart entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::platform {

// The key of an entry that carries the item's hidden property (hide the application when it is
// started). XDG's own "Hidden=true" means that the entry is deleted, so it cannot serve.
inline constexpr std::string_view kSharedLoginItemHiddenProperty = "X-Penwise-Hidden";
// The key of an entry that carries the item's location as a file URL.
inline constexpr std::string_view kSharedLoginItemLocationKey = "X-Penwise-Location";

// One item as a snapshot saw it.
struct SharedLoginItem {
  std::string entryName;                   // the entry's file name, the item's identity
  std::optional<std::string> displayName;  // none when the entry has no Name
  std::optional<std::string> location;     // the file URL as stored; none when missing
  bool hidden = false;
};

// The list is the autostart folder's entries whose file names begin with "penwise-login-item-"
// and end in ".desktop"; other packages' entries in the same folder are not login items of this
// list and are never touched. Each entry is a desktop entry that the XDG autostart rules accept
// (Type, Name, Exec quoted as the desktop entry rules require), so that every desktop session
// really starts the application, plus the location and hidden keys above.
//
// Order: the byte order of the entry file names. A new entry is named
// "penwise-login-item-<ten-digit sequence number>-<name>.desktop" with a number above every
// existing one, so that it sorts last and the order of the others never changes.
//
// Exec starts programOfApplication(location) (application_launch.h), chosen when the entry is
// written.
class SharedLoginItemList {
 public:
  // PENWISE_AUTOSTART_DIR when it is set and not empty, otherwise /etc/xdg/autostart.
  static std::string globalFolder();

  // The list kept in `folder`; none when `folder` exists and is not a folder. A missing folder
  // is an empty list, made when the first item is inserted.
  static std::optional<SharedLoginItemList> open(std::string folder = globalFolder());

  // Every item, in list order.
  std::vector<SharedLoginItem> snapshot() const;

  // The item's location as a file URL that ends in "/" when it names a folder; none when the
  // item has no usable location or nothing is there any more (the item does not resolve).
  std::optional<std::string> resolve(const SharedLoginItem& item) const;

  // Puts an item at the end of the list. An item that already has this location (a trailing
  // "/" aside) is moved there and takes the new name and hidden property instead of being
  // doubled. None when the name or location holds control characters, the location is not a
  // file URL, or the entry cannot be written.
  std::optional<SharedLoginItem> insertAtEnd(std::string_view displayName,
                                             std::string_view location, bool hidden);

  // Removes the item's entry. False when it cannot be removed.
  bool remove(const SharedLoginItem& item);

  const std::string& folder() const { return folder_; }

 private:
  explicit SharedLoginItemList(std::string folder) : folder_(std::move(folder)) {}

  std::string folder_;
};

// The item that an entry named `entryName` with the text `text` describes: the first Name,
// location and hidden keys of its "[Desktop Entry]" group, string escapes decoded; what
// snapshot() gives for each entry it reads. Exposed for tests of the entry format.
SharedLoginItem sharedLoginItemOfEntry(const std::string& entryName, std::string_view text);

// The text of a desktop entry for an item. Exposed for tests of the entry format.
std::string desktopEntryText(std::string_view displayName, std::string_view location, bool hidden);

// `program` as one argument of an Exec key's value: quoted when it holds a reserved character,
// with "%" doubled, then escaped as a string value (so "\" becomes "\\\\" inside quotes).
std::string desktopExecArgument(std::string_view program);

}  // namespace penwise::platform
