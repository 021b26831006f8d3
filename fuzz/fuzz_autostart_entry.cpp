// libFuzzer entry point for the autostart entries of the login-item list, which lie in a folder
// that other packages and administrators write too: whatever an entry holds, the item read from
// it is written back to an entry that reads as the same item, its name makes an Exec argument
// that a desktop session unquotes to the same string, and the list gives the item its text
// gives.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/temp_folder.h"
#include "platform/file_url.h"
#include "platform/shared_login_items.h"

using namespace penwise::platform;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool sameItem(const SharedLoginItem& a, const SharedLoginItem& b) {
  return a.entryName == b.entryName && a.displayName == b.displayName && a.location == b.location &&
         a.hidden == b.hidden;
}

// An Exec value holding one argument, read as a desktop session reads it: the string escapes,
// then "%%" as "%" (any other "%" is a field code, which the writer must never leave), then the
// quoting: inside double quotes a backslash takes the next of " ` $ \ literally, and unquoted
// text holds no reserved character. None when the value is not one argument of that form.
std::optional<std::string> execArgumentOf(std::string_view value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped.push_back(value[i]);
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        unescaped.push_back(' ');
        break;
      case 'n':
        unescaped.push_back('\n');
        break;
      case 't':
        unescaped.push_back('\t');
        break;
      case 'r':
        unescaped.push_back('\r');
        break;
      case '\\':
        unescaped.push_back('\\');
        break;
      default:
        return std::nullopt;
    }
  }
  std::string codesUndone;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    codesUndone.push_back(unescaped[i]);
    if (unescaped[i] != '%') continue;
    if (i + 1 == unescaped.size() || unescaped[i + 1] != '%') return std::nullopt;
    ++i;
  }
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (codesUndone.empty() || codesUndone.front() != '"') {
    if (codesUndone.find_first_of(kReserved) != std::string::npos) return std::nullopt;
    return codesUndone;
  }
  if (codesUndone.size() < 2 || codesUndone.back() != '"') return std::nullopt;
  std::string argument;
  for (size_t i = 1; i + 1 < codesUndone.size(); ++i) {
    char c = codesUndone[i];
    if (c == '"' || c == '`' || c == '$') return std::nullopt;
    if (c == '\\') {
      if (i + 2 == codesUndone.size()) return std::nullopt;
      c = codesUndone[++i];
      if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
    }
    argument.push_back(c);
  }
  return argument;
}

// Writing an entry looks at what its location names on this machine (a folder's program); a
// location that names something that exists is left out of the rewrite, so that no input makes
// the fuzzer list a system folder.
bool namesNothingHere(std::string_view location) {
  std::optional<std::string> path = pathFromFileUrl(location);
  struct stat status {};
  return !path || ::lstat(path->c_str(), &status) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string entryName = "penwise-login-item-0000000001-fuzz.desktop";
  std::string_view text(reinterpret_cast<const char*>(data), size);
  SharedLoginItem item = sharedLoginItemOfEntry(entryName, text);
  check(item.entryName == entryName);

  // Any name is one Exec argument that stays on its line.
  std::string name = item.displayName.value_or(std::string(text.substr(0, 64)));
  std::string exec = desktopExecArgument(name);
  check(exec.find_first_of("\r\n") == std::string::npos);
  check(execArgumentOf(exec) == name);

  // Written back, the entry reads as the same item.
  std::string location = item.location.value_or("");
  if (namesNothingHere(location)) {
    std::string written = desktopEntryText(item.displayName.value_or(""), location, item.hidden);
    SharedLoginItem again = sharedLoginItemOfEntry(entryName, written);
    check(again.displayName == item.displayName.value_or(""));
    check(again.location == location && again.hidden == item.hidden);
  }

  // The same bytes as an entry of the list's folder.
  static const TempFolder folder("autostart");
  folder.write(entryName, data, size);
  std::optional<SharedLoginItemList> list = SharedLoginItemList::open(folder.path());
  check(list.has_value());
  std::vector<SharedLoginItem> items = list->snapshot();
  check(items.size() == 1 && sameItem(items[0], item));
  return 0;
}
