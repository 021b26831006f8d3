// The values a preference domain holds: strings, numbers, booleans, arrays and dictionaries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace penwise::platform {

class PreferenceValue;
struct PreferenceEntry;

using PreferenceArray = std::vector<PreferenceValue>;

// A dictionary with unique keys that keeps the order in which its keys were first set, so that a
// file written back keeps the layout that others gave it. Equality ignores that order, as two
// dictionaries with the same keys and values are the same preference.
class PreferenceDictionary {
 public:
  PreferenceDictionary() = default;
  PreferenceDictionary(std::initializer_list<PreferenceEntry> entries);

  const PreferenceValue* find(std::string_view key) const;
  PreferenceValue* find(std::string_view key);
  // Replaces the value of an existing key in place, or appends the key.
  void set(std::string key, PreferenceValue value);
  // False when the key was not there.
  bool remove(std::string_view key);

  size_t size() const;
  bool empty() const;
  std::vector<PreferenceEntry>::const_iterator begin() const;
  std::vector<PreferenceEntry>::const_iterator end() const;

  friend bool operator==(const PreferenceDictionary& a, const PreferenceDictionary& b);

 private:
  std::vector<PreferenceEntry> entries_;
};

// One value; null exists only so that files written by others keep their nulls. Integers and
// fractional numbers are kept apart so that a value read and written back keeps its kind; they
// never compare equal to each other.
class PreferenceValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string,
                               PreferenceArray, PreferenceDictionary>;

  // Defined below PreferenceEntry: a dictionary can only be built once its entries are complete.
  PreferenceValue();
  PreferenceValue(std::nullptr_t);
  PreferenceValue(bool value);
  PreferenceValue(int value);
  PreferenceValue(std::int64_t value);
  PreferenceValue(double value);
  PreferenceValue(const char* value);
  PreferenceValue(std::string_view value);
  PreferenceValue(std::string value);
  PreferenceValue(PreferenceArray value);
  PreferenceValue(PreferenceDictionary value);

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
  const double* asReal() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const PreferenceArray* asArray() const { return std::get_if<PreferenceArray>(&storage_); }
  PreferenceArray* asArray() { return std::get_if<PreferenceArray>(&storage_); }
  const PreferenceDictionary* asDictionary() const {
    return std::get_if<PreferenceDictionary>(&storage_);
  }
  PreferenceDictionary* asDictionary() { return std::get_if<PreferenceDictionary>(&storage_); }

  const Storage& storage() const { return storage_; }

  friend bool operator==(const PreferenceValue& a, const PreferenceValue& b);

 private:
  Storage storage_;
};

struct PreferenceEntry {
  std::string key;
  PreferenceValue value;
};

inline size_t PreferenceDictionary::size() const {
  return entries_.size();
}
inline bool PreferenceDictionary::empty() const {
  return entries_.empty();
}

inline PreferenceValue::PreferenceValue() : storage_(nullptr) {}
inline PreferenceValue::PreferenceValue(std::nullptr_t) : storage_(nullptr) {}
inline PreferenceValue::PreferenceValue(bool value) : storage_(value) {}
inline PreferenceValue::PreferenceValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
inline PreferenceValue::PreferenceValue(std::int64_t value) : storage_(value) {}
inline PreferenceValue::PreferenceValue(double value) : storage_(value) {}
inline PreferenceValue::PreferenceValue(const char* value) : storage_(std::string(value)) {}
inline PreferenceValue::PreferenceValue(std::string_view value) : storage_(std::string(value)) {}
inline PreferenceValue::PreferenceValue(std::string value) : storage_(std::move(value)) {}
inline PreferenceValue::PreferenceValue(PreferenceArray value) : storage_(std::move(value)) {}
inline PreferenceValue::PreferenceValue(PreferenceDictionary value) : storage_(std::move(value)) {}

inline bool operator==(const PreferenceValue& a, const PreferenceValue& b) {
  return a.storage_ == b.storage_;
}

}  // namespace penwise::platform
