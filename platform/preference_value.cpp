// Dictionaries of preference values.
#include "platform/preference_value.h"

#include <algorithm>

namespace penwise::platform {

// Implements the ordered dictionary as a plain vector searched from front to back, so a lookup
// takes linear time. Construction goes through set, so when the list repeats a key, the last value
// wins but stays at the first one's position.
PreferenceDictionary::PreferenceDictionary(std::initializer_list<PreferenceEntry> entries) {
  for (const auto& entry : entries) set(entry.key, entry.value);
}

const PreferenceValue* PreferenceDictionary::find(std::string_view key) const {
  for (const auto& entry : entries_)
    if (entry.key == key) return &entry.value;
  return nullptr;
}

PreferenceValue* PreferenceDictionary::find(std::string_view key) {
  for (auto& entry : entries_)
    if (entry.key == key) return &entry.value;
  return nullptr;
}

void PreferenceDictionary::set(std::string key, PreferenceValue value) {
  if (PreferenceValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.push_back({std::move(key), std::move(value)});
}

bool PreferenceDictionary::remove(std::string_view key) {
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [key](const PreferenceEntry& entry) { return entry.key == key; });
  if (at == entries_.end()) return false;
  // Erasing moves the later entries down, which keeps their order but invalidates pointers to them
  // that find returned.
  entries_.erase(at);
  return true;
}

std::vector<PreferenceEntry>::const_iterator PreferenceDictionary::begin() const {
  return entries_.begin();
}

std::vector<PreferenceEntry>::const_iterator PreferenceDictionary::end() const {
  return entries_.end();
}

bool operator==(const PreferenceDictionary& a, const PreferenceDictionary& b) {
  if (a.size() != b.size()) return false;
  for (const auto& entry : a) {
    // Sizes are equal and keys are unique, so finding every key of a in b proves that b holds no
    // others.
    const PreferenceValue* other = b.find(entry.key);
    if (other == nullptr || !(*other == entry.value)) return false;
  }
  return true;
}

}  // namespace penwise::platform
