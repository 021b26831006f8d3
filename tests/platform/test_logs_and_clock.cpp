// The two logs and the product clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"

namespace penwise::platform {
namespace {

// Points a standard descriptor at a file while it lives.
class Redirect {
 public:
  // The original descriptor is saved before dup2 replaces it. Closing the FILE afterwards closes
  // only its own descriptor; fd keeps the file open.
  Redirect(int fd, const std::string& path) : fd_(fd), saved_(::dup(fd)) {
    FILE* file = std::fopen(path.c_str(), "w");
    ::dup2(fileno(file), fd);
    std::fclose(file);
  }
  // Puts the original descriptor back, so a test must end this object's scope before it reads the
  // file.
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_, saved_;
};

// Line ends are dropped, and a last line without one still counts.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DiagnosticLog, LinesFromManyThreadsNeverInterleave) {
  std::string path = ::testing::TempDir() + "diag_lines.txt";
  constexpr int kThreads = 4, kLines = 400;
  {
    Redirect out(STDOUT_FILENO, path);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          diag("thread %d line %03d ..........................................\n", t, i);
      });
    for (auto& w : writers) w.join();
  }
  auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // One digit for the thread and three for the line limit the constants above to 10 threads and
  // 1000 lines.
  const std::regex whole(R"(thread \d line \d{3} \.{42})");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// Only diagLine adds a line break. The count is 2 because "loop." is followed by a break and not
// by a blank.
TEST(DiagnosticLog, TextsKeepTheirOwnEndings) {
  DiagCapture log;
  diag("Wait for HID data. ");
  diagLine("Starting run loop.");
  diagText("Read 4. ");
  EXPECT_EQ(log.text(), "Wait for HID data. Starting run loop.\nRead 4. ");
  EXPECT_EQ(log.count(". "), 2u);
}

// A line break is added only where the text lacks one, so the second message gives one line and no
// blank one after it.
TEST(PlatformLog, OneLineWithTimeAndProcessPrefix) {
  std::string path = ::testing::TempDir() + "platform_log.txt";
  setPlatformLogName("porter");
  {
    Redirect err(STDERR_FILENO, path);
    platformLog("porter uid:%d, euid:%d", 0, 0);
    platformLog("already ends\n");
  }
  auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), 2u);
  std::ostringstream pattern;
  pattern << R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} porter\[)" << getpid() << R"(\] )";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(pattern.str() + "porter uid:0, euid:0")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(pattern.str() + "already ends"))) << lines[1];
}

TEST(Clock, PausesAreScaledAndObserved) {
  setTimeScale(0.5);
  // Half of 10 ms is 5 ms, counted in nanoseconds.
  EXPECT_EQ(scaled(10).count(), 5'000'000);
  setTimeScale(-1);  // refused: a pause must stay a pause
  EXPECT_EQ(timeScale(), 0.5);

  std::vector<double> seen;
  setSleepObserver([&](double ms) { seen.push_back(ms); });
  setTimeScale(0.001);
  double start = monotonicMs();
  sleepMs(200);
  sleepMs(3);
  setSleepObserver({});
  sleepMs(1);
  // The observer is told the unscaled pauses, and the sleepMs(1) after its removal is missing.
  EXPECT_EQ(seen, (std::vector<double>{200, 3}));
  // At scale 0.001 the 200 ms pause alone still takes 0.2 ms.
  EXPECT_GE(monotonicMs() - start, 0.2);
  // The scale is shared by the whole process, so later tests need it back at 1.
  setTimeScale(1);
}

}  // namespace
}  // namespace penwise::platform
