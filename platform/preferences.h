// The preference store: one JSON file per domain and user scope, read whole and written whole.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/preference_value.h"

namespace penwise::platform {

// Whose preferences: the user running the program, every user of the machine, or one named
// user. Linux has no store for another named user; the store refuses that scope.
struct PreferenceUser {
  enum class Kind { kCurrentUser, kAnyUser, kNamedUser };
  Kind kind = Kind::kCurrentUser;
  std::string name;  // for kNamedUser

  static PreferenceUser currentUser() { return {Kind::kCurrentUser, {}}; }
  static PreferenceUser anyUser() { return {Kind::kAnyUser, {}}; }
  static PreferenceUser namedUser(std::string name) { return {Kind::kNamedUser, std::move(name)}; }
};

// The folders that hold the domain files of each scope.
struct PreferenceFolders {
  std::string anyUser;
  std::string currentUser;

  // /etc/penwise/preferences for any user and $XDG_CONFIG_HOME/penwise/preferences (or
  // ~/.config/penwise/preferences) for the current user; when PENWISE_PREFERENCES_ROOT is set
  // and not empty, its subfolders "any-user" and "current-user" instead.
  static PreferenceFolders fromEnvironment();
};

// The store keeps each domain it has touched in memory: copyValue reads the domain's file the
// first time, setValue changes the copy in memory, and synchronize writes a changed domain whole
// and atomically (a temporary file in the same folder, then a rename), or reads an unchanged
// one again so that changes made by others become visible. A domain file that exists but cannot
// be read as a JSON object (damaged, unreadable, too large) makes its domain unreadable: it has
// no values, takes none, and is never written over, so that nothing stored is lost.
//
// Domain names are file names: empty names, "." and "..", and names holding "/" or a NUL are
// refused, as are the named-user scope and a scope whose folder is unknown; such a domain is
// unreadable and never written.
class PreferenceStore {
 public:
  explicit PreferenceStore(PreferenceFolders folders = PreferenceFolders::fromEnvironment());

  // The value stored under `key`, or none.
  std::optional<PreferenceValue> copyValue(std::string_view key, std::string_view domain,
                                           const PreferenceUser& user);
  // False when the domain's file exists but cannot be read, or the domain cannot have a file.
  bool isReadable(std::string_view domain, const PreferenceUser& user);
  // Sets `key` to `value` in memory; none removes the key. Ignored for an unreadable domain.
  void setValue(std::string_view key, std::optional<PreferenceValue> value, std::string_view domain,
                const PreferenceUser& user);
  // Writes the domain if it changed, otherwise reads it again. True on success; false when the
  // domain is unreadable or the file cannot be written (for example without the rights).
  bool synchronize(std::string_view domain, const PreferenceUser& user);

  // The file that holds `domain` for `user`, or empty when there is none.
  std::string domainFile(std::string_view domain, const PreferenceUser& user) const;

 private:
  struct Domain {
    bool loaded = false;
    bool readable = true;
    bool changed = false;
    PreferenceDictionary values;
  };

  Domain& domainFor(std::string_view domain, const PreferenceUser& user);
  void load(Domain& state, const std::string& file);

  PreferenceFolders folders_;
  std::map<std::pair<std::string, std::string>, Domain> domains_;
};

}  // namespace penwise::platform
