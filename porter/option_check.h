// The installer's option file: whether porter is to register the application and to start it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace penwise::porter {

struct tag_OptionData {
  std::int32_t registerStartup = 0;
  std::int32_t doStart = 0;
};

// Every entry of the option folder whose name begins with this is an option file.
inline constexpr std::string_view kOptionFilePrefix = "ZIZodudi_setup";

// The option folder is one that every user can write, and porter runs as superuser, so the
// option file is taken with care: an entry that is a symbolic link, or that belongs to neither
// the superuser nor the user running porter, is passed over with a log line as if it were not
// there; the file is opened without following links and read only up to a few kilobytes (a
// larger file is passed over); removing takes links as links, never goes through a link inside
// a removed folder, and leaves every entry of another user where it is.
class OptionCheck {
 public:
  // PENWISE_OPTION_DIR when it is set and not empty, otherwise /tmp.
  static std::string defaultFolder();

  explicit OptionCheck(std::string folder = defaultFolder());

  // "<folder>/<name>" for the first option file in the order of the folder's listing (which is
  // the file system's own order: nothing is sorted), or none.
  std::optional<std::string> createSettingFilePath() const;
  // The two choices of the option file; zeros without one or when it cannot be read.
  tag_OptionData checkOptionData() const;
  // Removes every entry of the folder whose name has the prefix, folders with all they hold,
  // except what belongs to neither root nor this user.
  void removeOptionFile() const;

 private:
  std::string folder_;
};

// The two choices in the text of an option file.
tag_OptionData parseOptionText(std::string_view text);

}  // namespace penwise::porter
