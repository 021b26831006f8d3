// Tests of the udev hot-plug decisions: ID text, location identifiers, handles and event matching.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/udev_hotplug.h"

namespace penwise::platform::linux_ {
namespace {

// Accepts exactly four hexadecimal digits in either case. The text "0x4d" also has four
// characters, but the x is not a digit, and neither a leading blank nor a trailing line break is
// skipped.
TEST(ParseUsbId, Texts) {
  const struct {
    const char* text;
    bool ok;
    uint16_t id;
  } cases[] = {
      {"04d8", true, 0x04D8}, {"04D8", true, 0x04D8}, {"fFfF", true, 0xFFFF},
      {"0000", true, 0x0000}, {"a1b2", true, 0xA1B2}, {"", false, 0},
      {"4d8", false, 0},      {"04d80", false, 0},    {"04g8", false, 0},
      {"0x4d", false, 0},     {" 4d8", false, 0},     {"04d8\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker value that shows whether a refused text has left the output alone.
    uint16_t id = 0x5A5A;
    ASSERT_EQ(parseUsbId(c.text, id), c.ok);
    EXPECT_EQ(id, c.ok ? c.id : 0x5A5A);
  }
}

// The bus number fills the top byte, and up to six port numbers follow as four-bit digits from the
// left: bus 1 with 1.4.2 gives 01, then 142, then zeros, 0x01142000. Ports that do not fit give
// -ERANGE but keep the digits before them, so 3.16.2 gives 0x01300000 and a seventh port is
// dropped. Malformed text gives -EINVAL and leaves the output alone, even behind a port that is
// too large, as in 16.x. A bus above 255 also leaves it alone.
TEST(LocationIdFor, Chains) {
  // None of the expected identifiers has this value, so finding it afterwards means that nothing
  // was written.
  constexpr uint32_t kUntouched = 0xA5A5A5A5;
  const struct {
    const char* bus;
    const char* chain;
    int status;
    uint32_t id;
  } cases[] = {
      {"1", "1.4.2", 0, 0x01142000},
      {"3", "2", 0, 0x03200000},
      {"2", "10.1", 0, 0x02A10000},
      {"1", "", 0, 0x01000000},
      {"1", "0", 0, 0x01000000},
      {"255", "15.15.15.15.15.15", 0, 0xFFFFFFFF},
      {"1", "1.2.3.4.5.6.7", -ERANGE, 0x01123456},
      {"1", "16", -ERANGE, 0x01000000},
      {"1", "3.16.2", -ERANGE, 0x01300000},
      {"1", "1.99999999999", -ERANGE, 0x01100000},
      {"1", "16.x", -EINVAL, kUntouched},
      {"256", "1", -ERANGE, kUntouched},
      {"1", "1..2", -EINVAL, kUntouched},
      {"1", "1.", -EINVAL, kUntouched},
      {"1", ".1", -EINVAL, kUntouched},
      {"1", "1.0", -EINVAL, kUntouched},
      {"1", "1-4", -EINVAL, kUntouched},
      {"x", "1", -EINVAL, kUntouched},
      {"", "1", -EINVAL, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + " " + c.chain);
    uint32_t id = kUntouched;
    // The status and the identifier are checked separately, because a chain that reports -ERANGE
    // can still deliver a usable part.
    EXPECT_EQ(locationIdFor(c.bus, c.chain, id), c.status);
    EXPECT_EQ(id, c.id);
  }
}

// The handle is the bus number times 256 plus the device address: bus 255 and address 127 give
// 0xFF7F. Either number above 255 is refused, since it would spill into the other's byte.
TEST(UsbHandleFor, BusAndAddress) {
  const struct {
    const char* bus;
    const char* dev;
    bool ok;
    uint32_t handle;
  } cases[] = {
      {"1", "5", true, 0x0105}, {"255", "127", true, 0xFF7F}, {"", "5", false, 0},
      {"1", "", false, 0},      {"256", "1", false, 0},       {"1", "256", false, 0},
      {"1", "5a", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + " " + c.dev);
    uint32_t handle = 0x5A5A5A5A;
    ASSERT_EQ(usbHandleFor(c.bus, c.dev, handle), c.ok);
    EXPECT_EQ(handle, c.ok ? c.handle : 0x5A5A5A5A);
  }
}

// Makes a record with just the fields that these tests compare; the others keep their defaults.
UsbDevice deviceAt(const std::string& path, uint32_t handle = 0, const std::string& name = "") {
  UsbDevice device;
  device.path = path;
  device.handle = handle;
  device.name = name;
  return device;
}

TEST(UsbEventFilter, Wants) {
  // The filter holds numbers while events bring text, so the case of the hexadecimal digits makes
  // no difference.
  const UsbEventFilter filter(0x04D8, 0xF7A2);
  const struct {
    const char* vendor;
    const char* product;
    bool wanted;
  } cases[] = {
      {"04d8", "f7a2", true},  {"04D8", "F7A2", true}, {"04d8", "f7a3", false},
      {"04d9", "f7a2", false}, {"", "", false},        {"04d8", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.wants(c.vendor, c.product), c.wanted) << c.vendor << ":" << c.product;
  }
}

TEST(UsbEventFilter, EventSequence) {
  enum Op { Add, Remove };
  // The steps build on each other, so their order matters. Removals carry no vendor or product
  // text here, which means that a departure has to be matched by its path alone.
  const struct {
    Op op;
    const char* path;
    const char* vendor;
    const char* product;
    bool reported;
    bool knownAfter;
  } steps[] = {
      {Add, "/sys/u/1-1", "04d8", "f7a2", true, true},
      {Add, "/sys/u/1-1", "04d8", "f7a2", false, true},   // listed by present(), then announced
      {Add, "/sys/u/1-2", "04d8", "0001", false, false},  // another product of the vendor
      {Remove, "/sys/u/1-2", "", "", false, false},
      {Remove, "/sys/u/9-9", "", "", false, false},
      {Remove, "/sys/u/1-1", "", "", true, false},
      {Remove, "/sys/u/1-1", "", "", false, false},
      {Add, "/sys/u/1-1", "04d8", "f7a2", true, true},  // plugged in again
      {Add, "/sys/u/2-1", "04D8", "F7A2", true, true},
      {Remove, "/sys/u/2-1", "", "", true, false},
      {Remove, "/sys/u/1-1", "", "", true, false},
  };
  // One filter serves all steps, because what it remembers from earlier ones is what is being
  // tested.
  UsbEventFilter filter(0x04D8, 0xF7A2);
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE(i);
    if (s.op == Add) {
      EXPECT_EQ(filter.onAdd(deviceAt(s.path), s.vendor, s.product), s.reported);
    } else {
      // A new record for each removal: its path must still be empty when the removal is not
      // reported.
      UsbDevice gone;
      EXPECT_EQ(filter.onRemove(s.path, gone), s.reported);
      EXPECT_EQ(gone.path, s.reported ? s.path : "");
    }
    // Checked after refused steps too, so a refusal must not change what the filter knows.
    EXPECT_EQ(filter.known(s.path) != nullptr, s.knownAfter);
  }
}

TEST(UsbEventFilter, RemovalHandsBackTheArrivalRecord) {
  UsbEventFilter filter(0x04D8, 0xF7A2);
  ASSERT_TRUE(filter.onAdd(deviceAt("/sys/u/1-4", 0x0105, "Pen unit"), "04d8", "f7a2"));
  // The second device matches the same IDs, so the path is all that tells the two apart.
  ASSERT_TRUE(filter.onAdd(deviceAt("/sys/u/1-5", 0x0106, "Other unit"), "04d8", "f7a2"));
  UsbDevice gone;
  ASSERT_TRUE(filter.onRemove("/sys/u/1-4", gone));
  // The removal was given a path and nothing else, so the handle and name must come from the
  // record stored on arrival.
  EXPECT_EQ(gone.handle, 0x0105u);
  EXPECT_EQ(gone.name, "Pen unit");
  ASSERT_NE(filter.known("/sys/u/1-5"), nullptr);
  // Removing one device must leave the record of the other intact.
  EXPECT_EQ(filter.known("/sys/u/1-5")->handle, 0x0106u);
}

}  // namespace
}  // namespace penwise::platform::linux_
