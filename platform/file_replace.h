// Writing a file whole, so that a reader sees either the old file or the new one.
#pragma once

#include <string>
#include <string_view>

namespace penwise::platform {

// Makes `folder` and its missing parents, each readable by everyone. True when it is a folder.
bool makeFolders(const std::string& folder);

// Replaces `file` by `text` (mode 0644): a temporary file "<file>.XXXXXX" in the same folder is
// written, flushed to the disk and renamed over `file`, so that a crash or a reader never sees
// half a file, and a link in place of `file` is replaced rather than followed. Makes the folder
// when it is missing. False, with no temporary file left, when any step fails.
bool replaceFile(const std::string& file, std::string_view text);

}  // namespace penwise::platform
