// The preference store on JSON files.
#include "platform/preferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_replace.h"
#include "platform/json.h"

namespace penwise::platform {

namespace {

// A preference file is a small dictionary; anything far larger is not one of ours.
constexpr off_t kMaxPreferenceFileBytes = 16 * 1024 * 1024;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Prefers HOME, then asks the password database for the home of the real user ID; the result is
// empty when neither knows one.
std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return {};
}

// The name is joined to a folder path, so a "/" would let it reach into another folder, and a NUL
// would cut the path short when it is passed on as a C string.
bool isSafeDomainName(std::string_view domain) {
  return !domain.empty() && domain != "." && domain != ".." &&
         domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

}  // namespace

PreferenceFolders PreferenceFolders::fromEnvironment() {
  std::string root = environment("PENWISE_PREFERENCES_ROOT");
  if (!root.empty()) return {root + "/any-user", root + "/current-user"};
  std::string config = environment("XDG_CONFIG_HOME");
  // XDG's base folders ignore a relative XDG_CONFIG_HOME.
  if (config.empty() || config.front() != '/') {
    std::string home = homeFolder();
    // An unknown home must stay empty: appending to it would give "/.config" at the root of the
    // file system. The empty folder then makes domainFile refuse the scope.
    config = home.empty() ? std::string() : home + "/.config";
  }
  return {"/etc/penwise/preferences",
          config.empty() ? std::string() : config + "/penwise/preferences"};
}

PreferenceStore::PreferenceStore(PreferenceFolders folders) : folders_(std::move(folders)) {}

std::string PreferenceStore::domainFile(std::string_view domain, const PreferenceUser& user) const {
  if (!isSafeDomainName(domain)) return {};
  const std::string* folder = nullptr;
  switch (user.kind) {
    case PreferenceUser::Kind::kAnyUser:
      folder = &folders_.anyUser;
      break;
    case PreferenceUser::Kind::kCurrentUser:
      folder = &folders_.currentUser;
      break;
    case PreferenceUser::Kind::kNamedUser:
      return {};
  }
  if (folder->empty()) return {};
  return *folder + "/" + std::string(domain) + ".json";
}

// Starts from an empty, unreadable state, so that each early return below leaves the domain
// refusing changes. loaded is set even when reading fails, so domainFor does not try again on each
// access; only synchronize does.
void PreferenceStore::load(Domain& state, const std::string& file) {
  state.loaded = true;
  state.readable = false;
  state.changed = false;
  state.values = {};
  if (file.empty()) return;
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A domain without a file, or without even its folder, is merely empty.
    state.readable = errno == ENOENT || errno == ENOTDIR;
    return;
  }
  std::optional<std::string> text = readSmallRegularFile(fd, kMaxPreferenceFileBytes);
  ::close(fd);
  if (!text) return;
  std::optional<PreferenceValue> document = parseJson(*text);
  // Valid JSON of another kind, such as an array at the top level, leaves the domain unreadable
  // too.
  if (!document || document->asDictionary() == nullptr) return;
  state.values = std::move(*document->asDictionary());
  state.readable = true;
}

PreferenceStore::Domain& PreferenceStore::domainFor(std::string_view domain,
                                                    const PreferenceUser& user) {
  // A refused domain is keyed by an empty path and its own name, for example {"", "a/b"}, while a
  // usable one is keyed by its path alone. std::map never moves its elements, so the returned
  // reference survives later insertions.
  std::string file = domainFile(domain, user);
  // Unknown files share one slot that is never loaded successfully.
  Domain& state = domains_[{file, file.empty() ? std::string(domain) : std::string()}];
  if (!state.loaded) load(state, file);
  return state;
}

std::optional<PreferenceValue> PreferenceStore::copyValue(std::string_view key,
                                                          std::string_view domain,
                                                          const PreferenceUser& user) {
  const Domain& state = domainFor(domain, user);
  const PreferenceValue* value = state.values.find(key);
  if (value == nullptr) return std::nullopt;
  // Returns a copy, because a later load or setValue may replace the stored value.
  return *value;
}

bool PreferenceStore::isReadable(std::string_view domain, const PreferenceUser& user) {
  return domainFor(domain, user).readable;
}

void PreferenceStore::setValue(std::string_view key, std::optional<PreferenceValue> value,
                               std::string_view domain, const PreferenceUser& user) {
  Domain& state = domainFor(domain, user);
  if (!state.readable) return;
  if (value)
    state.values.set(std::string(key), std::move(*value));
  else
    state.values.remove(key);
  // Set even if the value is the same as before or the removed key was absent, so the next
  // synchronize writes the file anyway.
  state.changed = true;
}

bool PreferenceStore::synchronize(std::string_view domain, const PreferenceUser& user) {
  std::string file = domainFile(domain, user);
  Domain& state = domainFor(domain, user);
  if (file.empty()) return false;
  if (!state.changed) {
    // Nothing is unsaved at this point, so replacing the values in memory loses no change.
    load(state, file);
    return state.readable;
  }
  if (!state.readable) return false;
  std::optional<std::string> text = writeJson(PreferenceValue(state.values));
  // On failure changed stays set: the new values remain in memory and a later synchronize tries to
  // write them again.
  if (!text || !replaceFile(file, *text)) return false;
  state.changed = false;
  return true;
}

}  // namespace penwise::platform
