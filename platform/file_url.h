// File URLs made from paths and paths taken from them, as the login-item stores spell them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace penwise::platform {

// "file://" and the absolute path with every byte outside RFC 3986's unreserved characters,
// sub-delimiters, ":", "@" and "/" written as %XX. A relative path is taken from the working
// folder. A directory's URL ends in one "/", any other's has no trailing "/" (the root is
// "file:///" either way). None for an empty path or when the working folder is unknown.
std::optional<std::string> fileUrlFromPath(std::string_view path, bool isDirectory);

// The path of a file URL as the URL spells it, escapes kept; none when `url` is not
// "file://" followed by an absolute path.
std::optional<std::string> fileUrlPath(std::string_view url);

// The file-system path of a file URL, escapes decoded; none when it is not a file URL, holds a
// malformed escape, or decodes to a NUL byte.
std::optional<std::string> pathFromFileUrl(std::string_view url);

// The last component of `path`, trailing slashes ignored: "Foo.app" for "/Applications/Foo.app/";
// "/" for the root; empty for an empty path.
std::string lastPathComponent(std::string_view path);

}  // namespace penwise::platform
