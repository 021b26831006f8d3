// The driver's command line.
#pragma once

#include <string>
#include <vector>

namespace penwise {

enum class PointerBackEnd {
  Automatic,  // uinput, or XTest when uinput cannot be opened and an X display exists
  Uinput,
  XTest,
  Record,  // the back-end calls as lines of text
};

struct DriverOptions {
  bool help = false;
  bool version = false;
  bool virtualUnit = false;
  std::string session;            // pen-session file for the virtual unit; empty: none
  bool demo = false;              // the scripted demonstration on the virtual unit
  bool calibrate = false;         // a calibration once the unit first runs, without the dialog
  bool checkCalibration = false;  // the calibration check once the unit first runs, then quit
  std::string pictures;           // with checkCalibration: a folder for its pictures
  bool udevRule = false;          // print the udev rule for the unit profile in use, and exit
  bool unitProfile = false;       // print the unit profile in use, in its file's form, and exit
  PointerBackEnd pointer = PointerBackEnd::Automatic;
  std::string recordFile;  // empty: standard output
  std::string error;       // empty when the command line was understood
};

// The arguments after the program name. Qt's options start with one dash and may take a value,
// so before Qt has taken its own (`beforeQt`) only the arguments that start with two dashes are
// looked at; afterwards every argument must be one of ours.
DriverOptions parseDriverOptions(const std::vector<std::string>& args, bool beforeQt = false);

// Whether --help or --version is asked for anywhere on the command line, Qt's options and all:
// they are answered before any display is opened. Help wins.
enum class HelpOrVersion { Neither, Help, Version };
HelpOrVersion asksForHelpOrVersion(int argc, char** argv);

extern const char kDriverUsage[];

}  // namespace penwise
