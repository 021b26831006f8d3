// The unit profile in use, and its file form.
#include "platform/wire.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/json.h"

namespace penwise::wire {
namespace {

// Its address stands for the built-in profile: gInUse starts out pointing here, and useUnitProfile
// returns to it without storing a copy.
const UnitProfile kBuiltIn{};

// Profiles once in use stay alive: a reader that loaded the old pointer may still be reading it.
std::atomic<const UnitProfile*> gInUse{&kBuiltIn};
// Guards gKept only. Readers go through the atomic pointer and do not take this lock.
std::mutex gKeptLock;
// A deque, because adding at its end leaves existing elements where they are. In a vector, growth
// would move the profiles and break pointers that readers still hold.
std::deque<UnitProfile> gKept;

// Must match the keys that parseUnitProfile reads and unitProfileText writes; a key absent from
// this list is refused as unknown.
constexpr std::string_view kKeys[] = {"vendorId", "productId", "maskU", "maskV", "borderAddends"};

// Pads with zeros and uses lower case, so 0x5A is written "005a". The udev rule depends on this
// form, since the idVendor and idProduct attributes are compared as text.
std::string hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// Leaves `out` untouched on failure and tells a missing key from a malformed value in `why`.
bool readHex4(const platform::PreferenceDictionary& object, std::string_view key, uint16_t& out,
              std::string& why) {
  const platform::PreferenceValue* value = object.find(key);
  const std::string* text = value ? value->asString() : nullptr;
  if (value == nullptr) {
    why = "\"" + std::string(key) + "\" is missing";
    return false;
  }
  unsigned parsed = 0;
  // from_chars stops at the first character that is not a hexadecimal digit, so comparing its end
  // pointer with the end of the text refuses "12g4" as well as "0x1d". Four digits reach at most
  // 0xFFFF, so the later cast loses nothing.
  if (text == nullptr || text->size() != 4 ||
      std::from_chars(text->data(), text->data() + 4, parsed, 16).ptr != text->data() + 4) {
    why = "\"" + std::string(key) + "\" is not four hexadecimal digits";
    return false;
  }
  out = static_cast<uint16_t>(parsed);
  return true;
}

}  // namespace

const UnitProfile& unitProfile() {
  return *gInUse.load(std::memory_order_acquire);
}

// The release store pairs with the acquire load in unitProfile, so a reader that sees the new
// pointer also sees the finished profile. Equal profiles are reused, which keeps gKept from
// growing when callers switch back and forth between the same ones.
void useUnitProfile(const UnitProfile& profile) {
  if (profile == kBuiltIn) {
    gInUse.store(&kBuiltIn, std::memory_order_release);
    return;
  }
  std::lock_guard guard(gKeptLock);
  for (const UnitProfile& kept : gKept) {
    if (kept == profile) {
      gInUse.store(&kept, std::memory_order_release);
      return;
    }
  }
  gInUse.store(&gKept.emplace_back(profile), std::memory_order_release);
}

std::optional<UnitProfile> parseUnitProfile(std::string_view text, std::string& why) {
  std::string jsonError;
  std::optional<platform::PreferenceValue> value = platform::parseJson(text, &jsonError);
  if (!value) {
    why = "not JSON (" + jsonError + ")";
    return std::nullopt;
  }
  const platform::PreferenceDictionary* object = value->asDictionary();
  if (object == nullptr) {
    why = "not a JSON object";
    return std::nullopt;
  }
  // Runs before any value is read, so a misspelt "masku" is reported as an unknown key and not as
  // a missing "maskU".
  for (const auto& entry : *object) {
    bool known = false;
    for (std::string_view key : kKeys) known = known || entry.key == key;
    if (!known) {
      why = "unknown key \"" + entry.key + "\"";
      return std::nullopt;
    }
  }
  // Starts with the built-in values, but none of them can slip through: every field is required
  // below, and any failure returns nothing.
  UnitProfile profile;
  if (!readHex4(*object, "vendorId", profile.vendorId, why) ||
      !readHex4(*object, "productId", profile.productId, why) ||
      !readHex4(*object, "maskU", profile.maskU, why) ||
      !readHex4(*object, "maskV", profile.maskV, why))
    return std::nullopt;
  const platform::PreferenceValue* addends = object->find("borderAddends");
  const platform::PreferenceArray* list = addends ? addends->asArray() : nullptr;
  if (addends == nullptr) {
    why = "\"borderAddends\" is missing";
    return std::nullopt;
  }
  if (list == nullptr || list->size() != kBorderAddendCount) {
    why = "\"borderAddends\" is not a list of " + std::to_string(kBorderAddendCount) + " numbers";
    return std::nullopt;
  }
  for (size_t i = 0; i < kBorderAddendCount; ++i) {
    const int64_t* number = (*list)[i].asInteger();
    // The range is checked on the 64-bit value, before the cast; 65536 would otherwise turn into 0
    // unnoticed.
    if (number == nullptr || *number < 0 || *number > 0xFFFF) {
      why = "\"borderAddends\" entry " + std::to_string(i) + " is not an integer from 0 to 65535";
      return std::nullopt;
    }
    profile.borderAddends[i] = static_cast<uint16_t>(*number);
  }
  return profile;
}

std::string unitProfileText(const UnitProfile& profile) {
  std::string text = "{\n  \"vendorId\": \"" + hex4(profile.vendorId) + "\",\n  \"productId\": \"" +
                     hex4(profile.productId) + "\",\n  \"maskU\": \"" + hex4(profile.maskU) +
                     "\",\n  \"maskV\": \"" + hex4(profile.maskV) + "\",\n  \"borderAddends\": [";
  for (size_t i = 0; i < kBorderAddendCount; ++i) {
    // Starts a new line before entries 0, 10, 20 and so on; 319 entries make 32 lines, the last
    // with nine numbers.
    text += i % 10 == 0 ? "\n    " : " ";
    text += std::to_string(profile.borderAddends[i]);
    // No comma after the last entry, since JSON does not allow one and parseUnitProfile has to
    // read this text back.
    if (i + 1 < kBorderAddendCount) text += ',';
  }
  text += "\n  ]\n}\n";
  return text;
}

// Only the hidraw line depends on the profile; the uinput line is the same for every unit.
std::string udevRule(const UnitProfile& profile) {
  return "# Penwise pen tracking unit: the user at the seat may open the unit's HID node, and the "
         "uinput\n"
         "# device through which the driver moves the pointer. (uaccess tags are applied by "
         "systemd-logind's\n"
         "# 73-seat-late.rules, so this file must sort before it.)\n"
         "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" +
         hex4(profile.vendorId) + "\", ATTRS{idProduct}==\"" + hex4(profile.productId) +
         "\", TAG+=\"uaccess\"\n"
         "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", "
         "OPTIONS+=\"static_node=uinput\"\n";
}

}  // namespace penwise::wire
