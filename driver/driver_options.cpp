// Reading the driver's command line.
#include "driver/driver_options.h"

#include <cstring>
#include <string_view>

namespace penwise {

// Turns the command line into a DriverOptions value and holds the help text. Words are read from
// left to right, each setting its own fields, and reading stops at the first error. Rules between
// options are tested after the last word, so their order does not matter. Errors are returned as
// text in the result; nothing here prints or exits. A separate scan of the raw arguments finds a
// request for help or version without parsing the rest.
const char kDriverUsage[] =
    "Usage: penwise-driver [options]\n"
    "Makes the Penwise pen tracking unit the pointer of this desktop. The driver shows a tray\n"
    "icon whose menu holds the calibration, or a small window where there is no tray.\n"
    "\n"
    "Options:\n"
    "  --help                    show this text and exit\n"
    "  --version                 show the version and exit\n"
    "  --virtual-unit[=SESSION]  run against a virtual unit inside the driver, plugged in at\n"
    "                            start and holding a calibration; it plays the pen-session\n"
    "                            file SESSION once the driver tracks, and its pen touches each\n"
    "                            target of a calibration; SESSION may instead be a recording\n"
    "                            made by penwise-record, which the unit then answers and\n"
    "                            streams as the recorded unit did\n"
    "  --demo                    with --virtual-unit: the unit starts without a calibration;\n"
    "                            the driver calibrates it with the Calibrate(Normal) grid by\n"
    "                            the virtual pen, the unit is unplugged and plugged in again\n"
    "                            (the start-up reads the calibration back from it), the pen\n"
    "                            plays SESSION, and the driver quits (status 0 when every step\n"
    "                            happened)\n"
    "  --calibrate               once the unit is running for the first time, start a\n"
    "                            Calibrate(Normal) run at once, without the dialog (for a\n"
    "                            board set up anew)\n"
    "  --check-calibration       once the unit is running, check the calibration as Penwise\n"
    "                            Tools > Check Calibration does (the virtual unit's pen\n"
    "                            touches the targets), print the errors, and exit\n"
    "  --pictures=DIR            with --check-calibration: leave the check's result and the\n"
    "                            Camera View as PNG pictures in DIR\n"
    "  --udev-rule               print the udev rule that gives the user at the seat access to\n"
    "                            the unit of the profile in use, and exit\n"
    "  --unit-profile            print the unit profile in use as a profile file, and exit\n"
    "  --pointer uinput|xtest|record[=FILE]\n"
    "                            where the pointer events go: a uinput pointer device (the\n"
    "                            default, with XTest on the X display when /dev/uinput cannot\n"
    "                            be opened), XTest, or one line of text per call, written to\n"
    "                            FILE or to standard output\n"
    "\n"
    "Qt's own options (for example -platform offscreen) are taken as well.\n"
    "Environment: PENWISE_BUNDLE_PATH (the application folder, next to which the settings\n"
    "files lie), PENWISE_TIME_SCALE (scales every pause of the driver).\n"
    "A unit with other identifiers or scrambling values than the built-in ones is described by\n"
    "unit-profile.json next to the settings files (see the README).\n";

namespace {

// Returns false and leaves the options untouched for an unknown value, which includes "record="
// with no file name after it.
bool setPointer(std::string_view value, DriverOptions& options) {
  if (value == "uinput") {
    options.pointer = PointerBackEnd::Uinput;
  } else if (value == "xtest") {
    options.pointer = PointerBackEnd::XTest;
  } else if (value == "record") {
    options.pointer = PointerBackEnd::Record;
  } else if (value.starts_with("record=") && value.size() > 7) {
    options.pointer = PointerBackEnd::Record;
    // Skips the seven characters of "record=": "record=out.txt" gives "out.txt".
    options.recordFile = std::string(value.substr(7));
  } else {
    return false;
  }
  return true;
}

}  // namespace

DriverOptions parseDriverOptions(const std::vector<std::string>& args, bool beforeQt) {
  DriverOptions options;
  // Starts at 0, so the list must not hold the program's name; it would be reported as an unknown
  // option.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // While Qt's own options are still in the list, words such as "-platform" and "offscreen" are
    // passed over instead of being refused. "-h" is passed over too; asksForHelpOrVersion() knows
    // it.
    if (beforeQt && !arg.starts_with("--")) continue;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--virtual-unit") {
      options.virtualUnit = true;
    } else if (arg.starts_with("--virtual-unit=")) {
      options.virtualUnit = true;
      // 15 is the length of "--virtual-unit=". The equals sign promises a file, so an empty rest
      // is an error, while the plain option runs without a session.
      options.session = std::string(arg.substr(15));
      if (options.session.empty()) options.error = "--virtual-unit= needs a session file";
    } else if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--calibrate") {
      options.calibrate = true;
    } else if (arg == "--check-calibration") {
      options.checkCalibration = true;
    } else if (arg.starts_with("--pictures=")) {
      options.pictures = std::string(arg.substr(11));
      if (options.pictures.empty()) options.error = "--pictures= needs a folder";
    } else if (arg == "--udev-rule") {
      options.udevRule = true;
    } else if (arg == "--unit-profile") {
      options.unitProfile = true;
    } else if (arg == "--pointer" || arg.starts_with("--pointer=")) {
      std::string_view value;
      if (arg == "--pointer") {
        // The value is the next word here, so the option cannot be the last one.
        if (i + 1 == args.size()) {
          options.error = "--pointer needs uinput, xtest or record[=FILE]";
          return options;
        }
        // Advancing i consumes the value, so the loop does not read it as an option of its own.
        // Whatever follows is taken: "--pointer --demo" is refused as a bad pointer value and does
        // not turn the demonstration on.
        value = args[++i];
      } else {
        // An empty rest, as in "--pointer=", is refused by setPointer().
        value = arg.substr(10);
      }
      if (!setPointer(value, options))
        options.error = "--pointer " + std::string(value) + ": not uinput, xtest or record[=FILE]";
    } else {
      options.error = "unknown option " + std::string(arg);
    }
    // The first error wins; fields set by earlier words keep their values in the returned options.
    if (!options.error.empty()) return options;
  }
  // Tested after the loop, so "--demo --virtual-unit" is as good as the other order.
  if (options.demo && !options.virtualUnit) options.error = "--demo needs --virtual-unit";
  // Replaces the message above when both rules are broken: "--demo --pictures=out" alone reports
  // the pictures.
  if (!options.pictures.empty() && !options.checkCalibration)
    options.error = "--pictures needs --check-calibration";
  return options;
}

// Looks at every argument after the program's name, whatever stands before it, so "--pointer
// --help" asks for help here.
HelpOrVersion asksForHelpOrVersion(int argc, char** argv) {
  HelpOrVersion asked = HelpOrVersion::Neither;
  for (int i = 1; i < argc; ++i) {
    // Help returns at once while a version request is only remembered, so help wins in either
    // order: "--version --help" gives Help.
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return HelpOrVersion::Help;
    if (!std::strcmp(argv[i], "--version")) asked = HelpOrVersion::Version;
  }
  return asked;
}

}  // namespace penwise
