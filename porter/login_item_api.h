// LoginItemAPI: the two system-wide login-item stores that porter edits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/preference_value.h"
#include "platform/preferences.h"
#include "platform/shared_login_items.h"

namespace penwise::porter {

// Whose preferences an operation works on.
using platform::PreferenceUser;

// The property kinds of a record of the preference store.
inline constexpr int kFullPathInfo = 1;
inline constexpr int kApplicationNameInfo = 2;
inline constexpr int kHideInfo = 3;

// The keys of a shared-list item's snapshot record.
inline constexpr std::string_view kDisplayNameKey = "kDisplayNameKey";
inline constexpr std::string_view kAppPathURLKey = "kAppPathURLKey";
inline constexpr std::string_view kPropertiesKey = "kPropertiesKey";

// Where the preference store keeps the login items, and the keys of one record.
inline constexpr std::string_view kLoginWindowDomain = "loginwindow";
inline constexpr std::string_view kAutoLaunchedApplicationsKey =
    "AutoLaunchedApplicationDictionary";
inline constexpr std::string_view kPathKey = "Path";
inline constexpr std::string_view kHideKey = "Hide";

// A failed check writes "LoginItemAPI:<number>: failed assertion `<condition>'" to standard
// error and ends the process with this status; nothing more is written to any store.
inline constexpr int kFailedCheckStatus = 1;

bool IsCurrentUserOrAllUsers(const PreferenceUser& whosePreferences);

// The preference store: domain "loginwindow", key "AutoLaunchedApplicationDictionary". The
// preference files lie on this machine only, so the host scope has no file of its own.
std::optional<platform::PreferenceArray> CopyLoginItemsArray(
    const PreferenceUser& whosePreferences);
bool WriteLoginItemsArray(const PreferenceUser& whosePreferences,
                          const platform::PreferenceArray& loginItems);
bool AddLoginItem(const PreferenceUser& whosePreferences,
                  std::optional<std::string_view> absolutePath, std::optional<bool> hideOnLaunch);
bool RemoveLoginItem(const PreferenceUser& whosePreferences,
                     std::optional<std::string_view> absolutePath);
long GetLoginItemCount(const PreferenceUser& whosePreferences);
std::optional<std::string> CopyLoginItemPropertyAtIndex(const PreferenceUser& whosePreferences,
                                                        int propertyType, long loginItemIndex);
// Both print to standard output.
void PrintLoginItemAtIndex(const PreferenceUser& whosePreferences, long loginItemIndex);
void PrintLoginItems(const PreferenceUser& whosePreferences);

// The shared list of global login items. Linux has no list for the current login alone, so a
// scope for which IsCurrentUserOrAllUsers does not hold has no list: the operations fail.
bool AddLoginItemLeo(const PreferenceUser& whosePreferences, std::string_view path,
                     bool hideOnLaunch);
bool RemoveLoginItemLeo(const PreferenceUser& whosePreferences, std::string_view path,
                        bool isDirectory);
// Writes the resolved paths, in list order, to standard error.
void PrintLoginItemsLeo(const PreferenceUser& whosePreferences);
// The path of every resolvable item's location, as its URL spells it.
std::vector<std::string> getAppList(const platform::SharedLoginItemList& list);
// The snapshot record of an item, or none when it does not resolve or has no display name.
std::optional<platform::PreferenceDictionary> CreateDictionaryFromSharedFileListItemRef(
    const platform::SharedLoginItemList& list, const platform::SharedLoginItem& item);

}  // namespace penwise::porter
