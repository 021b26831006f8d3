// penwise-calib: reads a calibration block (or makes one from a camera preset), builds the
// lookup tables for a screen and a unit, and reports how well they point. For support and
// development.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/calibration/calibration_block.h"
#include "engine/config/settings.h"
#include "engine/position/calibration_image.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "platform/log.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/unit_storage.h"
#include "tools/pointing_error.h"

using namespace penwise;

namespace {

// Fills the engine's global settings and grid from one of three sources, builds the lookup tables
// from them and prints what comes out. The samples come from decoding a stored block or from
// asking a camera model where it sees the grid's targets; after that both paths share the listing,
// the optional encoding, the table build, the error report and the dump. State passes through
// gSettings, gGrid and gTables instead of arguments, so the order in main matters: screen size and
// unit type, then samples, then geometry, then tables.
const char kUsage[] =
    "usage: penwise-calib (--block FILE | --unit-storage FILE | --synthesize NX,NY,SIDE)\n"
    "                     [--screen WxH] [--geometry M,N,SU,SV] [--type HEX]\n"
    "                     [--preset NAME] [--dump DIR] [--encode FILE]\n"
    "\n"
    "  --block FILE         a 256-byte calibration block\n"
    "  --unit-storage FILE  the calibration block in a virtual unit's storage file\n"
    "  --synthesize NX,NY,SIDE  samples of the preset's camera at the targets of that grid\n"
    "  --screen WxH         the main screen in pixels, up to 16384 each (default 1920x1080)\n"
    "  --geometry M,N,SU,SV the table geometry (default: the unit type's)\n"
    "  --type HEX           the unit's type byte (default 31): geometry and border limit\n"
    "  --preset NAME        a camera preset of the virtual unit to measure against\n"
    "  --dump DIR           write UVX.f64, UVY.f64, BdrL0.i32, BdrR0.i32 into DIR\n"
    "  --encode FILE        write the block that the decoded samples would be stored as\n";

// An empty string or an unset optional means that the option was not given, and main tests for
// that later on.
struct Options {
  std::string block, unitStorage, preset, dump, encode;
  std::optional<std::array<int, 3>> synthesize;
  int screenW = 1920, screenH = 1080;
  std::optional<TableGeometry> geometry;
  int type = 0x31;
};

// Reads exactly count decimal integers with one separator between them and nothing after the last.
// With count 3, "5,4,8" gives 5, 4 and 8, "5,4" fails at the missing separator and "5,4,8,1" at
// the trailing comma. After a failure out may already hold the earlier numbers, so callers use it
// only when the result is true.
bool parseInts(const char* text, char separator, int* out, int count) {
  const char* at = text;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    long value = std::strtol(at, &end, 10);
    // The range is checked before the cast to int. strtol clamps a number too big for a long, so
    // that is refused here too.
    if (end == at || value < -100000 || value > 100000) return false;
    out[i] = static_cast<int>(value);
    if (i + 1 < count) {
      if (*end != separator) return false;
      at = end + 1;
    } else if (*end != '\0') {
      return false;
    }
  }
  return true;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return std::nullopt;
    // The options handled below all take a value, so one at the very end of the line fails here
    // and argv can be read without a further check.
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    int n[4];
    if (arg == "--block") {
      o.block = value;
    } else if (arg == "--unit-storage") {
      o.unitStorage = value;
    } else if (arg == "--preset") {
      o.preset = value;
    } else if (arg == "--dump") {
      o.dump = value;
    } else if (arg == "--encode") {
      o.encode = value;
    } else if (arg == "--synthesize" && parseInts(value, ',', n, 3)) {
      o.synthesize = std::array<int, 3>{n[0], n[1], n[2]};
    } else if (arg == "--screen" && parseInts(value, 'x', n, 2) && n[0] > 0 && n[1] > 0 &&
               n[0] <= 16384 && n[1] <= 16384) {
      o.screenW = n[0];
      o.screenH = n[1];
    } else if (arg == "--geometry" && parseInts(value, ',', n, 4)) {
      o.geometry = TableGeometry{n[0], n[1], n[2], n[3]};
    } else if (arg == "--type") {
      char* end = nullptr;
      long type = std::strtol(value, &end, 16);
      if (end == value || *end != '\0' || type < 0 || type > 255) return std::nullopt;
      o.type = static_cast<int>(type);
    } else {
      return std::nullopt;
    }
  }
  // Each term counts as 0 or 1, so both no source and two sources at once are refused.
  int sources = !o.block.empty() + !o.unitStorage.empty() + o.synthesize.has_value();
  if (sources != 1) return std::nullopt;
  return o;
}

// False means that the file could not be opened. An empty file gives true with no bytes, and
// main's length check turns it away.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A write to a stream that did not open does nothing and leaves it failed, so an unusable path
  // shows up in the returned state.
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The samples of the preset's camera at the targets of an nx × ny grid.
bool synthesize(const vu::CameraModel& camera, int nx, int ny, int side) {
  // The limits keep the grid to at most 49 targets and the divisor away from zero. No global is
  // changed until they hold.
  if (nx < 3 || nx > 7 || ny < 3 || ny > 7 || side < 1) {
    std::fprintf(stderr, "penwise-calib: a grid is 3 to 7 by 3 to 7 with a margin divisor >= 1\n");
    return false;
  }
  // CalcRefXY takes no arguments, so the grid's shape goes into the settings before the call, and
  // Xs and Ys are read only after it.
  gSettings.refNx = nx;
  gSettings.refNy = ny;
  gSettings.sideSpace = side;
  CalcRefXY();
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      // Xs and Ys are virtual coordinates, which main lists unscaled; scrRx and scrRy bring them
      // to the scale in which the camera is asked.
      auto reading =
          vu::quantize(camera.toCamera(gGrid.Xs[c] * gGrid.scrRx, gGrid.Ys[r] * gGrid.scrRy));
      gSettings.Ul[r * nx + c] = reading.u;
      gSettings.Vl[r * nx + c] = reading.v;
    }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Options& o = *options;

  std::optional<vu::CameraModel> camera;
  // A camera serves both to make samples and to measure the error. A stored block without --preset
  // has none, and the error report is then left out.
  if (!o.preset.empty() || o.synthesize) {
    std::string name = o.preset.empty() ? "ideal" : o.preset;
    camera = vu::CameraModel::preset(name, o.screenW, o.screenH);
    if (!camera) {
      std::fprintf(stderr, "penwise-calib: unknown preset \"%s\"; presets:", name.c_str());
      for (const auto& known : vu::CameraModel::presetNames())
        std::fprintf(stderr, " %s", known.c_str());
      std::fputc('\n', stderr);
      return 2;
    }
  }

  // Both sample paths call CalcRefXY further down, so the screen size has to be in place by now.
  gGrid.scrX = o.screenW;
  gGrid.scrY = o.screenH;
  gSettings.HW_Type = o.type;

  uint8_t block[kCalBlockSize];
  if (o.synthesize) {
    if (!synthesize(*camera, (*o.synthesize)[0], (*o.synthesize)[1], (*o.synthesize)[2])) return 1;
    std::printf("synthesized %dx%d grid, sideSpace %d, from the \"%s\" camera\n", gSettings.refNx,
                gSettings.refNy, gSettings.sideSpace,
                o.preset.empty() ? "ideal" : o.preset.c_str());
  } else {
    std::vector<uint8_t> bytes;
    if (!o.block.empty()) {
      if (!readFile(o.block, bytes)) {
        std::fprintf(stderr, "penwise-calib: cannot read %s\n", o.block.c_str());
        return 1;
      }
    } else {
      vu::UnitStorage storage;
      if (storage.useFile(o.unitStorage) != vu::UnitStorage::LoadResult::Loaded) {
        std::fprintf(stderr, "penwise-calib: %s is not a unit storage file\n",
                     o.unitStorage.c_str());
        return 1;
      }
      bytes = storage.read(vu::StoredBlock::Calibration);
    }
    // The length has to match before the copy, because memcpy takes kCalBlockSize bytes whatever
    // the vector holds.
    if (bytes.size() != kCalBlockSize) {
      std::fprintf(stderr, "penwise-calib: a calibration block has 256 bytes, not %zu\n",
                   bytes.size());
      return 1;
    }
    std::memcpy(block, bytes.data(), kCalBlockSize);
    // A wrong checksum is reported but does not end the run; DecCAL decides whether the block can
    // be used.
    if (calBlockChecksum(block) != block[255])
      std::printf("checksum error: byte 255 is %02x, the bytes before it give %02x\n", block[255],
                  calBlockChecksum(block));
    if (!DecCAL(block, 'B')) {
      std::printf("\nthe block holds no usable calibration\n");
      return 1;
    }
    std::printf("\n");
    // The block brings its own grid shape, so the reference points can be computed only after
    // decoding. The synthesize path has done this itself.
    CalcRefXY();
  }

  const int n = gSettings.refNx * gSettings.refNy;
  std::printf("grid %d columns x %d rows, sideSpace %d\n", gSettings.refNx, gSettings.refNy,
              gSettings.sideSpace);
  // Samples lie row by row: with 5 columns, target 13 is row 2, column 3.
  for (int k = 0; k < n; ++k)
    std::printf("  target %2d (row %d, column %d) at virtual %7.2f,%7.2f: U %8.3f  V %8.3f\n", k,
                k / gSettings.refNx, k % gSettings.refNx, gGrid.Xs[k % gSettings.refNx],
                gGrid.Ys[k / gSettings.refNx], gSettings.Ul[k], gSettings.Vl[k]);

  if (!o.encode.empty()) {
    uint8_t image[kCalBlockSize];
    CalcEU(gSettings.refNx, gSettings.refNy, gSettings.sideSpace, gSettings.Ul, gSettings.Vl,
           image);
    // The checksum goes in last, since it is worked out from the bytes before it.
    image[255] = calBlockChecksum(image);
    if (!writeFile(o.encode, image, sizeof image)) {
      std::fprintf(stderr, "penwise-calib: cannot write %s\n", o.encode.c_str());
      return 1;
    }
    std::printf("block written to %s\n", o.encode.c_str());
  }

  // --geometry wins over the unit type's geometry. The values go into gSettings because Calc_TB
  // takes no arguments, while g keeps them for the dump's loops.
  TableGeometry g = o.geometry ? *o.geometry : unitTableGeometry(o.type, 0);
  gSettings.TableM = g.TableM;
  gSettings.TableN = g.TableN;
  gSettings.STEP_U = g.STEP_U;
  gSettings.STEP_V = g.STEP_V;
  std::printf("tables %dx%d, steps %d,%d, screen %dx%d, unit type %02x\n", g.TableM, g.TableN,
              g.STEP_U, g.STEP_V, o.screenW, o.screenH, o.type);
  {
    platform::DiagCapture quiet;  // the builder's own lines add nothing here
    // A failed build ends the run here, so the border step, the error report and the dump work
    // only on finished tables.
    if (!Calc_TB()) {
      std::fprintf(stderr, "penwise-calib: these tables cannot be built\n");
      return 1;
    }
    CalcBD0();
  }

  if (camera) {
    tools::PointingError e = tools::pointingError(*camera, o.screenW, o.screenH);
    std::printf(
        "pointing error against \"%s\" over %zu pixels: mean %.2f px, p95 %.2f px, max "
        "%.2f px",
        o.preset.empty() ? "ideal" : o.preset.c_str(), e.points, e.mean, e.p95, e.max);
    if (e.unseen) std::printf(" (%zu pixels outside the camera)", e.unseen);
    std::printf("\n");
  }

  if (!o.dump.empty()) {
    // Only the part of UVX and UVY that the geometry uses is copied, row by row: with TableN = 40,
    // entry (2, 5) is number 85 and starts at byte 680. The border arrays below go out whole, at
    // their declared size. Numbers keep the machine's own byte order.
    std::vector<double> uvx, uvy;
    for (int i = 0; i < g.TableM; ++i)
      for (int j = 0; j < g.TableN; ++j) {
        uvx.push_back(gTables.UVX[i][j]);
        uvy.push_back(gTables.UVY[i][j]);
      }
    // The chain stops at the first file that fails, and the files before it stay on disk.
    bool ok = writeFile(o.dump + "/UVX.f64", uvx.data(), uvx.size() * sizeof(double)) &&
              writeFile(o.dump + "/UVY.f64", uvy.data(), uvy.size() * sizeof(double)) &&
              writeFile(o.dump + "/BdrL0.i32", gTables.BdrL0, sizeof gTables.BdrL0) &&
              writeFile(o.dump + "/BdrR0.i32", gTables.BdrR0, sizeof gTables.BdrR0);
    if (!ok) {
      std::fprintf(stderr, "penwise-calib: cannot write into %s\n", o.dump.c_str());
      return 1;
    }
    std::printf("tables written to %s\n", o.dump.c_str());
  }
  return 0;
}
