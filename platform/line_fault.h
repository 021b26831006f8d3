// What a reader of a line-based text file (a pen session, a recording) says when it refuses
// one: the line at fault and why, so that every reader reports it the same way.
#pragma once

#include <string>

namespace penwise::platform {

struct LineFault {
  int errorLine = 0;  // from 1; 0 for a file that cannot be read
  std::string error;  // empty when the text was read whole
  bool ok() const { return error.empty(); }
  // "line N: why", or the reason alone when no line is at fault.
  std::string describe() const {
    return errorLine > 0 ? "line " + std::to_string(errorLine) + ": " + error : error;
  }
};

}  // namespace penwise::platform
