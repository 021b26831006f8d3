// The unit profile's file form: what is taken, and what is refused as a whole.
#include <gtest/gtest.h>

#include <string>

#include "platform/wire.h"

namespace penwise::test {
namespace {

// Gives the tests a second profile beside the default one. The addends rise in steps of 205, so
// neighbours differ and a shifted or swapped entry shows; with 319 entries the last is 318 * 205 =
// 65190, which still fits 16 bits.
wire::UnitProfile other() {
  wire::UnitProfile profile{.vendorId = 0x2e8a, .productId = 0x10c4, .maskU = 0, .maskV = 0xffff};
  for (size_t i = 0; i < profile.borderAddends.size(); ++i)
    profile.borderAddends[i] = static_cast<uint16_t>(i * 205);
  return profile;
}

TEST(UnitProfile, ItsFileFormReadsBackAsTheSameProfile) {
  for (const wire::UnitProfile& profile : {wire::UnitProfile{}, other()}) {
    std::string why;
    auto read = wire::parseUnitProfile(wire::unitProfileText(profile), why);
    ASSERT_TRUE(read.has_value()) << why;
    EXPECT_EQ(*read, profile);
  }
}

TEST(UnitProfile, AnythingMissingExtraOrOutOfRangeIsRefusedWithItsReason) {
  const std::string good = wire::unitProfileText(other());
  // Changes the first match only. If `from` is not in the text, find gives npos and replace
  // throws, so a case cannot quietly go on with the good text.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // Each entry spoils one thing. 11914 is 0x2e8a, the right value in the wrong JSON type; 65536 is
  // one past the 16-bit range; dropping "maskV" takes its comma along, so the rest is still JSON.
  const Case cases[] = {
      {"not JSON", good.substr(0, good.size() / 2), "not JSON"},
      {"a list", "[]", "not a JSON object"},
      {"a key too many", replaced("{", "{\"maskW\": \"0000\","), "unknown key \"maskW\""},
      {"a key missing", replaced("\"maskV\": \"ffff\",", ""), "\"maskV\" is missing"},
      {"three digits", replaced("\"2e8a\"", "\"e8a\""), "\"vendorId\" is not four"},
      {"not hexadecimal", replaced("\"10c4\"", "\"10g4\""), "\"productId\" is not four"},
      {"a number for an identifier", replaced("\"2e8a\"", "11914"), "\"vendorId\" is not four"},
      {"an addend too few", replaced("[\n    0, ", "[\n    "), "not a list of 319"},
      {"an addend too large", replaced("[\n    0, ", "[\n    65536, "), "entry 0 is not"},
      {"a negative addend", replaced("[\n    0, ", "[\n    -1, "), "entry 0 is not"},
      {"a fractional addend", replaced(", 205,", ", 205.5,"), "entry 1 is not"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(wire::parseUnitProfile(c.text, why).has_value()) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

TEST(UnitProfile, TheProfileInUseIsReplacedAndRestored) {
  const wire::UnitProfile second = other();
  wire::useUnitProfile(second);
  EXPECT_EQ(wire::unitProfile(), second);
  EXPECT_NE(wire::udevRule(wire::unitProfile())
                .find("ATTRS{idVendor}==\"2e8a\", "
                      "ATTRS{idProduct}==\"10c4\""),
            std::string::npos);
  // The profile in use is state of the whole process, so the default goes back in before other
  // tests read it.
  wire::useUnitProfile(wire::UnitProfile{});
  EXPECT_EQ(wire::unitProfile().vendorId, wire::kVendorId);
}

}  // namespace
}  // namespace penwise::test
