// penwise-strokes: draws the pointer's strokes, as the driver posted them, over the path the
// pen took, and says how far the pointer strayed from the pen.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/pen_session_text.h"

namespace {

// Turns a pen session into polylines and the driver's call log into strokes and right clicks, then
// measures each pressed pointer position against the nearest piece of the pen's path. Time plays
// no part: a pointer that trails behind but stays on the path counts as exact. The same polylines
// go to a small in-memory image, which is packed with zlib and written as a PNG without an image
// library. Both inputs are in screen pixels, and --screen only sets the size of the picture.
const char kUsage[] =
    "Usage: penwise-strokes --session FILE --calls FILE [--png FILE] [--screen WxH]\n"
    "\n"
    "Reads a pen session (what the virtual pen did) and the pointer calls the driver posted\n"
    "(the recording back end's lines, with or without a prefix), prints how far the pointer\n"
    "lay from the pen's path while the button was down, and draws both into a PNG: the pen's\n"
    "path in light blue, the pointer's strokes in black, right clicks as red rings.\n";

struct Point {
  double x, y;
};
using Polyline = std::vector<Point>;

// The pen's path: every run of touches without a lift between them.
std::vector<Polyline> penPaths(const penwise::vu::PenSession& session) {
  using Kind = penwise::vu::PenAction::Kind;
  // Each touch adds both its ends, so touches from A to B and from B to C give A, B, B, C. The
  // segment of no length in the middle is harmless, as distanceToSegment and Image::line both
  // allow for it.
  std::vector<Polyline> paths;
  bool down = false;
  for (const auto& a : session.actions()) {
    if (a.kind != Kind::Touch) {
      down = false;
      continue;
    }
    if (!down) paths.emplace_back();
    paths.back().push_back({a.from.x, a.from.y});
    paths.back().push_back({a.to.x, a.to.y});
    down = true;
  }
  return paths;
}

struct Calls {
  std::vector<Polyline> strokes;  // positions while the left button was down
  std::vector<Point> rightClicks;
};

// The whole word has to be a finite number: "12px", "inf" and "nan" are refused, which strtod
// alone would accept in full or in part.
bool number(const std::string& word, double& value) {
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

// Follows the left button from line to line. "F 12 click left down 100 200" opens a stroke at 100,
// 200, "F 13 move 104 203" adds a point to it, and the matching up adds the last point and closes
// it. Moves with the button up add nothing.
Calls readCalls(std::istream& in) {
  Calls calls;
  bool down = false;
  Point at{0, 0};
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    // The call starts at its keyword; whatever comes before it is a prefix.
    auto key = std::find_if(w.begin(), w.end(), [](const std::string& s) {
      return s == "move" || s == "click" || s == "post" || s == "cursor";
    });
    // A call needs its keyword and two numbers at least, and the check also keeps the index of the
    // last but one word valid.
    if (key == w.end() || w.end() - key < 3) continue;
    std::vector<std::string> c(key, w.end());
    double x = 0, y = 0;
    // Diagnostic lines that merely mention a move are not calls: a call ends in two numbers.
    if (!number(c[c.size() - 2], x) || !number(c.back(), y)) continue;
    // The exact word counts keep out longer lines that happen to end in two numbers. Lines with
    // post or cursor match neither branch and are passed over.
    if (c[0] == "move" && c.size() == 3) {
      at = {x, y};
      if (down) calls.strokes.back().push_back(at);
    } else if (c[0] == "click" && c.size() == 5) {
      at = {x, y};
      if (c[1] == "left" && c[2] == "down") {
        down = true;
        calls.strokes.push_back({at});
      } else if (c[1] == "left" && c[2] == "up") {
        // An up without a down before it is ignored; back() on an empty list would be undefined.
        if (down) calls.strokes.back().push_back(at);
        down = false;
      } else if (c[1] == "right" && c[2] == "down") {
        // Only the press counts, so one right click gives one ring.
        calls.rightClicks.push_back(at);
      }
    }
  }
  return calls;
}

// Projects p onto the line through a and b and clamps the foot to the segment. With a = (0, 0) and
// b = (10, 0), the point (3, 4) has t = 0.3 and lies 4 away, while (13, 4) is clamped to b and
// lies 5 away. When a equals b, t is 0 and the distance to that point results, without a division
// by zero.
double distanceToSegment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
  double t = len > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len, 0.0, 1.0) : 0.0;
  return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

// Without a single segment to measure against, the result is infinity.
double distanceToPaths(Point p, const std::vector<Polyline>& paths) {
  double best = INFINITY;
  for (const auto& path : paths)
    for (size_t i = 0; i + 1 < path.size(); ++i)
      best = std::min(best, distanceToSegment(p, path[i], path[i + 1]));
  return best;
}

// A white canvas with three bytes per pixel, stored row by row from the top, which is the order
// writePng needs.
struct Image {
  int w, h;
  std::vector<uint8_t> rgb;
  Image(int width, int height) : w(width), h(height), rgb(size_t(width) * height * 3, 255) {}
  // Draws a filled disc; radius 1 gives a plus of five pixels. Pixels outside the image are
  // skipped one by one, so callers may pass positions beyond its edges.
  void dot(int x, int y, const uint8_t (&c)[3], int r) {
    for (int j = -r; j <= r; ++j)
      for (int i = -r; i <= r; ++i) {
        int px = x + i, py = y + j;
        if (px < 0 || py < 0 || px >= w || py >= h || i * i + j * j > r * r) continue;
        std::memcpy(&rgb[(size_t(py) * w + px) * 3], c, 3);
      }
  }
  void line(Point a, Point b, const uint8_t (&c)[3], int r) {
    // One step per pixel along the longer axis leaves no gaps: (0, 0) to (10, 4) takes 10 steps
    // and 11 dots. The minimum of 1 avoids dividing by zero when both ends are the same and still
    // draws a dot.
    int steps = std::max(1, int(std::ceil(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)))));
    for (int s = 0; s <= steps; ++s) {
      double t = double(s) / steps;
      dot(int(std::lround(a.x + t * (b.x - a.x))), int(std::lround(a.y + t * (b.y - a.y))), c, r);
    }
  }
  // One dot per degree is dense enough here: at radius 12 the circle is about 75 pixels round.
  void ring(Point p, int radius, const uint8_t (&c)[3]) {
    for (int k = 0; k < 360; ++k)
      dot(int(std::lround(p.x + radius * std::cos(k * M_PI / 180))),
          int(std::lround(p.y + radius * std::sin(k * M_PI / 180))), c, 1);
  }
};

// Most significant byte first, as PNG wants its integers, whatever the machine's own order.
void putU32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
}

// The length counts the data alone, while the checksum covers the type and the data. type must
// have four characters, since that many are read from it.
void chunk(std::string& out, const char* type, const std::string& data) {
  putU32(out, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  putU32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

bool writePng(const Image& img, const std::string& path) {
  std::string raw;
  raw.reserve(size_t(img.h) * (img.w * 3 + 1));
  for (int y = 0; y < img.h; ++y) {
    // PNG puts a filter byte in front of each row, hence the extra 1 per row in the reserve above.
    raw.push_back(0);  // no filter
    raw.append(reinterpret_cast<const char*>(&img.rgb[size_t(y) * img.w * 3]), size_t(img.w) * 3);
  }
  // packedSize goes in as the room available and comes back as the length used, so the string is
  // cut to it afterwards.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6) != Z_OK)
    return false;
  packed.resize(packedSize);
  // The length is given explicitly here and for the header's last five bytes, because a plain
  // literal would end at its first zero byte.
  std::string png("\x89PNG\r\n\x1a\n", 8), header;
  putU32(header, uint32_t(img.w));
  putU32(header, uint32_t(img.h));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  out << png;
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string sessionPath, callsPath, pngPath;
  int width = 1920, height = 1080;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A missing value becomes an empty string. For --session and --calls that leads to the usage
    // text, and for --screen to its own error.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--session") {
      sessionPath = value();
    } else if (a == "--calls") {
      callsPath = value();
    } else if (a == "--png") {
      pngPath = value();
    } else if (a == "--screen") {
      if (std::sscanf(value().c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
          width > 16384 || height > 16384) {
        std::fprintf(stderr, "penwise-strokes: --screen wants WxH\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "penwise-strokes: unknown argument %s\n\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (sessionPath.empty() || callsPath.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto session = penwise::vu::readPenSessionFile(sessionPath);
  if (!session.ok()) {
    std::fprintf(stderr, "penwise-strokes: %s: line %d: %s\n", sessionPath.c_str(),
                 session.errorLine, session.error.c_str());
    return 2;
  }
  std::ifstream callsFile(callsPath);
  if (!callsFile) {
    std::fprintf(stderr, "penwise-strokes: cannot read %s\n", callsPath.c_str());
    return 2;
  }
  std::vector<Polyline> paths = penPaths(session.session);
  Calls calls = readCalls(callsFile);

  // A posted position names a whole pixel: its centre is where it points.
  std::vector<double> errors;
  for (const auto& stroke : calls.strokes)
    for (Point p : stroke) errors.push_back(distanceToPaths({p.x + 0.5, p.y + 0.5}, paths));
  // Sorting puts the largest error last and lets the percentile be read by index.
  std::sort(errors.begin(), errors.end());
  double mean = 0;
  for (double e : errors) mean += e;
  if (!errors.empty()) mean /= double(errors.size());
  std::printf("%zu strokes, %zu pointer positions while pressed, %zu right clicks\n",
              calls.strokes.size(), errors.size(), calls.rightClicks.size());
  // With 200 positions the p95 is the entry at index 190; with a single one the index is 0, the
  // same entry as the maximum.
  if (!errors.empty())
    std::printf("distance from the pen's path: mean %.2f px, p95 %.2f px, max %.2f px\n", mean,
                errors[std::min(errors.size() - 1, errors.size() * 95 / 100)], errors.back());

  if (!pngPath.empty()) {
    Image img(width, height);
    const uint8_t pen[3] = {150, 190, 255}, pointer[3] = {0, 0, 0}, right[3] = {220, 30, 30};
    // The pen's path is drawn first and wider, 9 pixels against 3, so the pointer's strokes lie on
    // top and the pen still shows beside them.
    for (const auto& path : paths)
      for (size_t i = 0; i + 1 < path.size(); ++i) img.line(path[i], path[i + 1], pen, 4);
    // The last point is joined to itself, so a stroke of one point still leaves a mark.
    for (const auto& stroke : calls.strokes)
      for (size_t i = 0; i < stroke.size(); ++i)
        img.line(stroke[i], stroke[i + 1 < stroke.size() ? i + 1 : i], pointer, 1);
    for (Point p : calls.rightClicks) img.ring(p, 12, right);
    if (!writePng(img, pngPath)) {
      std::fprintf(stderr, "penwise-strokes: cannot write %s\n", pngPath.c_str());
      return 1;
    }
    std::printf("picture: %s\n", pngPath.c_str());
  }
  // Status 1 tells a calling script that the log held no pressed position and no right click, even
  // when a picture was written.
  return errors.empty() && calls.rightClicks.empty() ? 1 : 0;
}
