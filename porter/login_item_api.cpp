// The login-item stores: the preference store's record list and the shared list of global items.
#include "porter/login_item_api.h"

#include <unistd.h>

#include <cstdio>
#include <deque>

#include "platform/file_url.h"
#include "platform/log.h"
#include "platform/process.h"

namespace penwise::porter {

namespace {

using platform::PreferenceArray;
using platform::PreferenceDictionary;
using platform::PreferenceValue;
using platform::SharedLoginItem;
using platform::SharedLoginItemList;

// The text of a property is handed on through a buffer of this many bytes, its end included.
constexpr size_t kPropertyBufferBytes = 1024;

// Callers rely on a failed check not coming back: checkPath, for one, reads through the optional
// right after testing it.
void check(bool condition, int number, const char* conditionText) {
  if (condition) return;
  std::fprintf(stderr, "LoginItemAPI:%d: failed assertion `%s'\n", number, conditionText);
  std::fflush(stderr);
  platform::endProcess(kFailedCheckStatus);
}

// check only prints these condition texts, so a changed scope or index test needs its text changed
// by hand.
constexpr const char* kScopeCondition = "IsCurrentUserOrAllUsers(whosePreferences)";
constexpr const char* kIndexCondition =
    "(loginItemIndex >= 0) && (loginItemIndex < GetLoginItemCount(whosePreferences))";

// Each test makes the next one valid: empty() needs a value, and front() needs a first character.
// The numbers run on from first, so 142 in AddLoginItem covers 142 to 144 and its next check is
// 145.
void checkPath(std::optional<std::string_view> absolutePath, int first) {
  check(absolutePath.has_value(), first, "absolutePath != NULL");
  check(!absolutePath->empty(), first + 1, "CFStringGetLength(absolutePath) > 0");
  check(absolutePath->front() == '/', first + 2,
        "CFStringGetCharacterAtIndex(absolutePath, 0) == '/'");
}

// Compares the whole text with the string values under every key, not just the path key.
bool holdsValue(const PreferenceDictionary& record, std::string_view text) {
  for (const auto& entry : record)
    if (const std::string* value = entry.value.asString(); value != nullptr && *value == text)
      return true;
  return false;
}

// None stands for a scope without a list as well as for a list that did not open. The
// preference-store operations end the process on a wrong scope, while the shared-list ones simply
// return.
std::optional<SharedLoginItemList> openList(const PreferenceUser& whosePreferences) {
  if (!IsCurrentUserOrAllUsers(whosePreferences)) return std::nullopt;
  return SharedLoginItemList::open();
}

}  // namespace

bool IsCurrentUserOrAllUsers(const PreferenceUser& whosePreferences) {
  return whosePreferences.kind == PreferenceUser::Kind::kCurrentUser ||
         whosePreferences.kind == PreferenceUser::Kind::kAnyUser;
}

// None means that nothing is stored, which differs from a stored empty array. Damaged data gives
// neither, because check 101 ends the process.
std::optional<PreferenceArray> CopyLoginItemsArray(const PreferenceUser& whosePreferences) {
  platform::PreferenceStore store;
  // Tested before readability, so that a scope without a file counts as having no items and not as
  // a damaged store.
  if (store.domainFile(kLoginWindowDomain, whosePreferences).empty()) return std::nullopt;
  // A file that cannot be read is a damaged store, as a stored value that is no array is.
  check(store.isReadable(kLoginWindowDomain, whosePreferences), 101, "false");
  std::optional<PreferenceValue> value =
      store.copyValue(kAutoLaunchedApplicationsKey, kLoginWindowDomain, whosePreferences);
  if (!value) return std::nullopt;
  check(value->asArray() != nullptr, 101, "false");
  return std::move(*value->asArray());
}

// Replaces the whole stored array, so callers must pass every record that is to stay. The result
// comes from synchronize alone.
bool WriteLoginItemsArray(const PreferenceUser& whosePreferences,
                          const PreferenceArray& loginItems) {
  platform::PreferenceStore store;
  store.setValue(kAutoLaunchedApplicationsKey, PreferenceValue(loginItems), kLoginWindowDomain,
                 whosePreferences);
  return store.synchronize(kLoginWindowDomain, whosePreferences);
}

// True also means that the path was there already. Nothing is written then, so a record stored
// with hide set to true keeps it even when hideOnLaunch is false.
bool AddLoginItem(const PreferenceUser& whosePreferences,
                  std::optional<std::string_view> absolutePath, std::optional<bool> hideOnLaunch) {
  check(IsCurrentUserOrAllUsers(whosePreferences), 141, kScopeCondition);
  checkPath(absolutePath, 142);
  check(hideOnLaunch.has_value(), 145, "hideOnLaunch != NULL");

  std::optional<PreferenceArray> loginItemsArray = CopyLoginItemsArray(whosePreferences);
  if (loginItemsArray) {
    for (const PreferenceValue& element : *loginItemsArray)
      if (const PreferenceDictionary* record = element.asDictionary();
          record != nullptr && holdsValue(*record, *absolutePath))
        return true;
  } else {
    loginItemsArray.emplace();
  }
  // Checks 173, 179 and 182 keep their numbers, but cannot fail here: an allocation that fails
  // throws instead of coming back empty.
  check(loginItemsArray.has_value(), 173, "loginItemsArray != NULL");
  std::optional<PreferenceArray> loginItemsArrayMutable = std::move(*loginItemsArray);
  check(loginItemsArrayMutable.has_value(), 179, "loginItemsArrayMutable != NULL");
  // Both keys are needed, since CopyLoginItemPropertyAtIndex gives nothing for a record without a
  // string path and a boolean hide value.
  std::optional<PreferenceDictionary> newLoginItem =
      PreferenceDictionary{{std::string(kHideKey), PreferenceValue(*hideOnLaunch)},
                           {std::string(kPathKey), PreferenceValue(*absolutePath)}};
  check(newLoginItem.has_value(), 182, "newLoginItem != NULL");
  loginItemsArrayMutable->push_back(PreferenceValue(std::move(*newLoginItem)));
  return WriteLoginItemsArray(whosePreferences, *loginItemsArrayMutable);
}

// Drops only the first record whose path key holds exactly this text: stored paths /a, /b, /a
// become /b, /a. Without a match it writes nothing and returns false, whereas RemoveLoginItemLeo
// returns true when it finds none.
bool RemoveLoginItem(const PreferenceUser& whosePreferences,
                     std::optional<std::string_view> absolutePath) {
  check(IsCurrentUserOrAllUsers(whosePreferences), 214, kScopeCondition);
  checkPath(absolutePath, 215);

  std::optional<PreferenceArray> loginItemsArray = CopyLoginItemsArray(whosePreferences);
  if (!loginItemsArray) return false;
  std::optional<PreferenceArray> loginItemsArrayMutable = std::move(*loginItemsArray);
  check(loginItemsArrayMutable.has_value(), 228, "loginItemsArrayMutable != NULL");
  for (auto record = loginItemsArrayMutable->begin(); record != loginItemsArrayMutable->end();
       ++record) {
    const PreferenceDictionary* fields = record->asDictionary();
    if (fields == nullptr) continue;
    const PreferenceValue* path = fields->find(kPathKey);
    if (path == nullptr || path->asString() == nullptr || *path->asString() != *absolutePath)
      continue;
    // The erase invalidates record, fields and path, so the loop must end here.
    loginItemsArrayMutable->erase(record);
    return WriteLoginItemsArray(whosePreferences, *loginItemsArrayMutable);
  }
  return false;
}

// Counts every element, even one that is no usable record, so an index below the count may still
// yield no property.
long GetLoginItemCount(const PreferenceUser& whosePreferences) {
  check(IsCurrentUserOrAllUsers(whosePreferences), 328, kScopeCondition);
  std::optional<PreferenceArray> loginItemsArray = CopyLoginItemsArray(whosePreferences);
  return loginItemsArray ? static_cast<long>(loginItemsArray->size()) : 0;
}

std::optional<std::string> CopyLoginItemPropertyAtIndex(const PreferenceUser& whosePreferences,
                                                        int propertyType, long loginItemIndex) {
  check(IsCurrentUserOrAllUsers(whosePreferences), 268, kScopeCondition);
  check(propertyType == kApplicationNameInfo || propertyType == kHideInfo ||
            propertyType == kFullPathInfo,
        269,
        "(propertyType == kApplicationNameInfo) || (propertyType == kHideInfo) || "
        "(propertyType == kFullPathInfo)");
  // The test for a negative index comes first, so such an index fails without a read of the store
  // and never reaches the casts to size_t below.
  check(loginItemIndex >= 0 && loginItemIndex < GetLoginItemCount(whosePreferences), 270,
        kIndexCondition);

  // This read follows the one behind the count, so the index is tested again. If the list shrank
  // in between, the caller gets none.
  std::optional<PreferenceArray> loginItemsArray = CopyLoginItemsArray(whosePreferences);
  if (!loginItemsArray || static_cast<size_t>(loginItemIndex) >= loginItemsArray->size())
    return std::nullopt;
  const PreferenceDictionary* record =
      (*loginItemsArray)[static_cast<size_t>(loginItemIndex)].asDictionary();
  if (record == nullptr) return std::nullopt;
  const PreferenceValue* pathValue = record->find(kPathKey);
  const PreferenceValue* hideValue = record->find(kHideKey);
  // Both fields must be well formed whichever property is asked for: a record with a path but no
  // hide value does not yield its path either.
  if (pathValue == nullptr || pathValue->asString() == nullptr || hideValue == nullptr ||
      hideValue->asBool() == nullptr)
    return std::nullopt;
  const std::string& path = *pathValue->asString();

  switch (propertyType) {
    case kFullPathInfo:
      return path;
    case kHideInfo:
      return std::string(*hideValue->asBool() ? "Yes" : "No");
    // Only kApplicationNameInfo gets here, because check 269 lets just three kinds through. A
    // conversion that yields no path, or an empty one, leaves stringToReturn unset, and check 294
    // then ends the process.
    default: {
      std::optional<std::string> urlPath = platform::fileUrlFromPath(path, false);
      check(urlPath.has_value(), 292, "urlPath != NULL");
      std::optional<std::string> filePath = platform::pathFromFileUrl(*urlPath);
      std::optional<std::string> stringToReturn;
      if (filePath && !filePath->empty()) stringToReturn = platform::lastPathComponent(*filePath);
      check(stringToReturn.has_value(), 294, "stringToReturn != NULL");
      return stringToReturn;
    }
  }
}

// Printing one item calls CopyLoginItemsArray eight times: twice for the counts taken here, and
// twice for each of the three properties.
void PrintLoginItemAtIndex(const PreferenceUser& whosePreferences, long loginItemIndex) {
  check(IsCurrentUserOrAllUsers(whosePreferences), 382, kScopeCondition);
  check(loginItemIndex >= 0 && loginItemIndex < GetLoginItemCount(whosePreferences), 383,
        kIndexCondition);
  // The store may have changed since the count was read.
  check(loginItemIndex < GetLoginItemCount(whosePreferences), 412, "false");

  // Labels are right-aligned in 25 columns so that the values line up: the 7 characters of "Index:
  // " get 18 spaces before them.
  platform::diag("\n%25s%ld\n", "Index: ", loginItemIndex);
  struct Line {
    int propertyType;
    const char* label;
  };
  static constexpr Line kLines[] = {{kFullPathInfo, "Full path to App: "},
                                    {kHideInfo, "Hide on launch: "},
                                    {kApplicationNameInfo, "Executable Name: "}};
  for (const Line& line : kLines) {
    std::optional<std::string> property =
        CopyLoginItemPropertyAtIndex(whosePreferences, line.propertyType, loginItemIndex);
    // The longest value printed has 1023 bytes. A longer or missing one loses its whole line,
    // while the other lines still appear.
    if (property && property->size() < kPropertyBufferBytes)
      platform::diag("%25s%s\n", line.label, property->c_str());
  }
}

void PrintLoginItems(const PreferenceUser& whosePreferences) {
  check(IsCurrentUserOrAllUsers(whosePreferences), 425, kScopeCondition);
  long count = GetLoginItemCount(whosePreferences);
  if (count == 0) {
    platform::diag("\n");
    platform::diag("There are no login items.\n");
    return;
  }
  // The count is taken once, so items added meanwhile are not printed. If the list shrinks from 3
  // to 2 before index 2 is reached, check 383 ends the process.
  for (long index = 0; index < count; ++index) PrintLoginItemAtIndex(whosePreferences, index);
}

// Every conversion comes before the insert, so a path that cannot be converted leaves the list
// unchanged.
bool AddLoginItemLeo(const PreferenceUser& whosePreferences, std::string_view path,
                     bool hideOnLaunch) {
  std::optional<SharedLoginItemList> list = openList(whosePreferences);
  if (!list) return false;
  std::optional<std::string> url = platform::fileUrlFromPath(path, false);
  if (!url) return false;
  std::optional<std::string> filePath = platform::pathFromFileUrl(*url);
  if (!filePath) return false;
  return list->insertAtEnd(platform::lastPathComponent(*filePath), *url, hideOnLaunch).has_value();
}

// RemoveLoginItemLeo reads these fields without testing them, so each record returned must hold a
// string name, a string URL and a dictionary of properties.
std::optional<PreferenceDictionary> CreateDictionaryFromSharedFileListItemRef(
    const SharedLoginItemList& list, const SharedLoginItem& item) {
  std::optional<std::string> url = list.resolve(item);
  if (!url || !item.displayName) return std::nullopt;
  PreferenceDictionary properties{
      {std::string(platform::kSharedLoginItemHiddenProperty), PreferenceValue(item.hidden)}};
  return PreferenceDictionary{{std::string(kDisplayNameKey), PreferenceValue(*item.displayName)},
                              {std::string(kAppPathURLKey), PreferenceValue(*url)},
                              {std::string(kPropertiesKey), PreferenceValue(properties)}};
}

// Removes every item whose URL text equals the target's, then inserts the other resolvable items
// again. With A, X, B and X as the target, the backward walk meets B, X, A; push_front turns that
// round, so others holds A, B and they go back in that order.
bool RemoveLoginItemLeo(const PreferenceUser& whosePreferences, std::string_view path,
                        bool isDirectory) {
  std::optional<SharedLoginItemList> list = openList(whosePreferences);
  std::optional<std::string> target = platform::fileUrlFromPath(path, isDirectory);
  if (!list || !target) return false;

  std::vector<SharedLoginItem> snapshot = list->snapshot();
  std::deque<PreferenceDictionary> others;
  bool found = false;
  bool result = false;
  for (auto item = snapshot.rbegin(); item != snapshot.rend(); ++item) {
    std::optional<PreferenceDictionary> record =
        CreateDictionaryFromSharedFileListItemRef(*list, *item);
    if (!record) continue;
    if (*record->find(kAppPathURLKey)->asString() == *target) {
      result = list->remove(*item);
      found = true;
    } else {
      others.push_front(std::move(*record));
    }
  }
  // Having nothing to remove counts as success, and returning here leaves the list's order
  // untouched.
  if (!found) return true;

  // Inserting an item that is in the list already moves it to the end: so the remaining items
  // that resolve keep their order and come after those that do not.
  for (const PreferenceDictionary& record : others) {
    const PreferenceValue* hidden =
        record.find(kPropertiesKey)->asDictionary()->find(platform::kSharedLoginItemHiddenProperty);
    // A failed insert makes the result false for good, but the loop goes on so that the remaining
    // items are still put back.
    if (!list->insertAtEnd(*record.find(kDisplayNameKey)->asString(),
                           *record.find(kAppPathURLKey)->asString(),
                           hidden != nullptr && hidden->asBool() != nullptr && *hidden->asBool()))
      result = false;
  }
  return result;
}

// Items that do not resolve, or whose URL gives no path, are left out, so a position in the result
// need not match the position in the list. Unlike a snapshot record, an entry here needs no
// display name.
std::vector<std::string> getAppList(const SharedLoginItemList& list) {
  std::vector<std::string> paths;
  for (const SharedLoginItem& item : list.snapshot()) {
    std::optional<std::string> url = list.resolve(item);
    if (!url) continue;
    if (std::optional<std::string> path = platform::fileUrlPath(*url)) paths.push_back(*path);
  }
  return paths;
}

void PrintLoginItemsLeo(const PreferenceUser& whosePreferences) {
  std::optional<SharedLoginItemList> list = openList(whosePreferences);
  if (!list) return;
  // The dump lists each path quoted on its own line; the paths are URL paths, so they hold no
  // quote or line break of their own.
  std::string dump = "(\n";
  std::vector<std::string> paths = getAppList(*list);
  // The comma follows each path but the last: of two paths, index 0 gets one because 1 < 2, and
  // index 1 gets none.
  for (size_t i = 0; i < paths.size(); ++i)
    dump += "    \"" + paths[i] + "\"" + (i + 1 < paths.size() ? ",\n" : "\n");
  dump += ")\n";
  // Written as plain bytes and not as a format string, since URL paths can hold percent escapes
  // such as %20.
  std::fwrite(dump.data(), 1, dump.size(), stderr);
  std::fflush(stderr);
}

}  // namespace penwise::porter
