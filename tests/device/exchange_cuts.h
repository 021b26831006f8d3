// Where a conversation with the unit can be cut, read from the unit's report trace
// (PENWISE_UNIT_TRACE) rather than listed by hand: a sequence that gains or loses a command is
// then covered without editing the tests. A run of output reports with no reply between them is
// one exchange; a long one (a table) is cut at its first, middle and last report, a short one at
// each of its reports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace penwise::test {

// Every n-th cut with PENWISE_EXCHANGE_STRIDE=n, for the slowest tree; all of them otherwise.
inline std::vector<uint64_t> strided(const std::vector<uint64_t>& all) {
  const char* stride = std::getenv("PENWISE_EXCHANGE_STRIDE");
  size_t n = stride ? static_cast<size_t>(std::atoi(stride)) : 1;
  if (n <= 1) return all;
  std::vector<uint64_t> some;
  for (size_t i = 0; i < all.size(); i += n) some.push_back(all[i]);
  return some;
}

// The count of output reports the unit takes before it goes, for each cut.
inline std::vector<uint64_t> cutPoints(const std::vector<std::string>& directions) {
  std::vector<uint64_t> cuts;
  uint64_t taken = 0;
  size_t i = 0;
  while (i < directions.size()) {
    if (directions[i] != "out") {
      ++i;
      continue;
    }
    uint64_t first = taken + 1;
    while (i < directions.size() && directions[i] == "out") ++taken, ++i;
    uint64_t last = taken;
    if (last - first < 3) {
      for (uint64_t k = first; k <= last; ++k) cuts.push_back(k);
    } else {
      cuts.insert(cuts.end(), {first, first + (last - first) / 2, last});
    }
  }
  return cuts;
}

// One line of the trace: when, which way ("in" or "out"), the report's count byte and first
// payload byte, as two hexadecimal digits each.
struct TracedReport {
  std::string direction, count, command;
};

// The trace's reports from line `from` on (0: all of them).
inline std::vector<TracedReport> tracedReports(const std::string& path, size_t from = 0) {
  std::ifstream in(path);
  std::vector<TracedReport> reports;
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (n < from) continue;
    std::istringstream fields(line);
    std::string at;
    TracedReport r;
    if (fields >> at >> r.direction >> r.count >> r.command) reports.push_back(r);
  }
  return reports;
}

inline size_t tracedLines(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace penwise::test
