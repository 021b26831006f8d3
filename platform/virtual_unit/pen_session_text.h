// The text form of a pen session, so that tests, tools and the driver can take scripted pen
// actions from a file or a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/line_fault.h"
#include "platform/virtual_unit/pen_session.h"

namespace penwise::vu {

// Text form, one action per line; '#' starts a comment that runs to the end of the line; blank
// lines are skipped; words are separated by blanks or tabs. X, Y are screen pixels, U, V camera
// units (finite decimal numbers), N a frame count (a whole number from 1 to kMaxActionFrames):
//
//   touch X Y N                a still touch of N frames
//   hold X Y N                 the same, for a hold that should become a right click
//   tap X Y [N]                a short touch, 3 frames unless N is given
//   tripletap X Y              three 3-frame taps with 2-frame gaps, the first at (X, Y) and
//                              the others within 2 px of it (13 frames)
//   drag X0 Y0 X1 Y1 N         a touch moving in a straight line, N >= 2 frames, the first at
//                              (X0, Y0) and the last at (X1, Y1)
//   target X Y                 a calibration target: a lift of 3 frames, then a touch of 8
//   lift N                     N frames with no spot
//   camera U V [N]             a reading given in camera units (N frames, 1 unless given),
//                              sent as it is even outside the camera's range: 0 <= U < 2048,
//                              0 <= V < 4096
//   words A B C D S1 S2 [N]    a data frame from its unscrambled words and bytes 8 and 9
//                              (DataFrameWords; whole numbers, decimal or 0x hexadecimal)
//   bytes B...                 one frame of 1 to 64 bytes sent as they are (decimal or 0x
//                              hexadecimal), markers or not
//
// Any action but words and bytes may end with the modifier
//   second X Y                 a second light (another pen, a reflection) at screen position
//                              (X, Y) in every frame of the action, lifts included (a lift
//                              then carries the second spot alone); after camera it is given
//                              in camera units, like the reading
//
// Screen coordinates lie within +-kMaxScreenCoordinate.

inline constexpr double kMaxScreenCoordinate = 100'000;
inline constexpr size_t kMaxRawFrameBytes = 64;

struct PenSessionParse : platform::LineFault {
  PenSession session;  // empty after an error
};

// Reads the text form; stops at the first faulty line.
PenSessionParse parsePenSession(std::string_view text);
PenSessionParse readPenSessionFile(const std::string& path);

}  // namespace penwise::vu
