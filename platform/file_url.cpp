// File URLs and paths.
#include "platform/file_url.h"

#include <unistd.h>

#include <cstring>

namespace penwise::platform {

namespace {

// Converts between paths and file URLs byte by byte, asking the system only for the working
// folder. fileUrlFromPath makes the path absolute, settles its trailing slash and escapes each
// byte that keptAsIs refuses. In the other direction fileUrlPath checks and strips the scheme, and
// pathFromFileUrl decodes the escapes in what it returns. "." and ".." components pass through
// unchanged.
constexpr std::string_view kFileScheme = "file://";

bool keptAsIs(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's terminator, so without the first test a NUL would count as a
  // kept character.
  return c != '\0' && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> workingFolder() {
  std::string folder(4096, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return std::nullopt;
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

}  // namespace

std::optional<std::string> fileUrlFromPath(std::string_view path, bool isDirectory) {
  if (path.empty()) return std::nullopt;
  std::string absolute;
  if (path.front() != '/') {
    std::optional<std::string> folder = workingFolder();
    if (!folder) return std::nullopt;
    absolute = *folder;
    // The working folder may be "/", which already ends in the separator.
    if (absolute.back() != '/') absolute.push_back('/');
  }
  absolute.append(path);
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  if (isDirectory && absolute != "/") absolute.push_back('/');

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(kFileScheme);
  for (char c : absolute) {
    auto byte = static_cast<unsigned char>(c);
    if (keptAsIs(byte)) {
      url.push_back(c);
    } else {
      // The high nibble goes first: a space, 0x20, becomes "%20".
      url.push_back('%');
      url.push_back(kHex[byte >> 4]);
      url.push_back(kHex[byte & 0x0F]);
    }
  }
  return url;
}

std::optional<std::string> fileUrlPath(std::string_view url) {
  if (!url.starts_with(kFileScheme)) return std::nullopt;
  std::string_view path = url.substr(kFileScheme.size());
  if (path.empty() || path.front() != '/') return std::nullopt;
  return std::string(path);
}

std::optional<std::string> pathFromFileUrl(std::string_view url) {
  std::optional<std::string> spelled = fileUrlPath(url);
  if (!spelled) return std::nullopt;
  std::string path;
  for (size_t i = 0; i < spelled->size(); ++i) {
    char c = (*spelled)[i];
    if (c != '%') {
      path.push_back(c);
      continue;
    }
    // Both digits must exist: in "/a%4" the '%' is at 2 and the size is 4, so 2 + 2 >= 4 refuses
    // it.
    if (i + 2 >= spelled->size()) return std::nullopt;
    int high = hexValue((*spelled)[i + 1]);
    int low = hexValue((*spelled)[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return path;
}

std::string lastPathComponent(std::string_view path) {
  if (path.empty()) return {};
  // For "/a/b//" end is 3 and the slash before it is at 2, so one character from 3 is taken: "b".
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  size_t slash = path.rfind('/', end);
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end + 1 - start));
}

}  // namespace penwise::platform
