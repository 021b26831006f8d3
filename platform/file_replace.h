// Writing a file whole, so that a reader sees either the old file or the new one, and reading a
// small one whole.
#pragma once

#include <cstddef>
#include <optional>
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

// The contents of the open file `fd` when it is a regular file of at most `maxBytes` bytes
// (what a short read leaves, when the file shrinks meanwhile); none otherwise. Does not close
// `fd`.
std::optional<std::string> readSmallRegularFile(int fd, size_t maxBytes);

}  // namespace penwise::platform
