// libFuzzer entry point for porter's option file, which any local user can put in place for a
// program that runs as superuser: its text gives exactly the choices its lines spell, and the
// file, read from its folder, gives what its text gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/temp_folder.h"
#include "porter/option_check.h"

using penwise::porter::OptionCheck;
using penwise::porter::parseOptionText;
using penwise::porter::tag_OptionData;

namespace {

// Larger files are passed over unread; the reader keeps this limit to itself.
constexpr size_t kLargestOptionFile = 4096;

// The choices worked out here line by line: lines end at "\n", "\r\n" or a lone "\r"; a line's
// key is what stands before its first "=", its value the digit right after that "=" (0 for
// anything else); a later line overrides an earlier one.
tag_OptionData choicesOf(std::string_view text) {
  tag_OptionData choices;
  std::string line;
  auto take = [&] {
    size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    std::string key = line.substr(0, equals);
    char first = equals + 1 < line.size() ? line[equals + 1] : 'x';
    int32_t value = first >= '0' && first <= '9' ? first - '0' : 0;
    if (key == "RegisterStartup") choices.registerStartup = value;
    if (key == "DoStart") choices.doStart = value;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\n' && c != '\r') {
      line.push_back(c);
      continue;
    }
    take();
    line.clear();
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  take();
  return choices;
}

bool same(const tag_OptionData& a, const tag_OptionData& b) {
  return a.registerStartup == b.registerStartup && a.doStart == b.doStart;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tag_OptionData parsed = parseOptionText(text);
  if (!same(parsed, choicesOf(text))) std::abort();

  // The same bytes as the file porter finds in its option folder.
  static const TempFolder folder("option");
  folder.write("ZIZodudi_setup.txt", data, size);
  tag_OptionData read = OptionCheck(folder.path()).checkOptionData();
  if (!same(read, size <= kLargestOptionFile ? parsed : tag_OptionData{})) std::abort();
  return 0;
}
