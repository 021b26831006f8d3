// Refused device access: told once per problem, to the log and to the handler, from any thread.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/access_problem.h"

namespace penwise::platform {
namespace {

TEST(AccessProblem, EachProblemIsToldOnceWhicheverThreadFindsIt) {
  resetAccessProblemsForTest();
  std::mutex lock;
  std::vector<std::string> shown;
  setAccessProblemHandler([&](const std::string& text) {
    std::lock_guard guard(lock);
    shown.push_back(text);
  });
  const std::string unit = unitAccessDeniedText("/dev/hidraw3");
  // The unit is looked for at every arrival and every start-up, from several threads.
  std::vector<std::thread> finders;
  for (int i = 0; i < 4; ++i)
    finders.emplace_back([&] {
      for (int k = 0; k < 50; ++k) reportAccessProblem(unit);
    });
  for (auto& t : finders) t.join();
  reportAccessProblem(unitAccessDeniedText("/dev/hidraw4"));
  reportAccessProblem(unit);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], unit);
  EXPECT_NE(shown[1].find("/dev/hidraw4"), std::string::npos);
  // What to do is part of the message.
  EXPECT_NE(unit.find("70-penwise.rules"), std::string::npos);

  // Without a handler (the driver's windows gone) the problem is still counted and logged.
  setAccessProblemHandler(nullptr);
  reportAccessProblem("another");
  resetAccessProblemsForTest();
  setAccessProblemHandler([&](const std::string& text) { shown.push_back(text); });
  reportAccessProblem(unit);
  EXPECT_EQ(shown.size(), 3u) << "a reset forgets what was told";
  resetAccessProblemsForTest();
}

}  // namespace
}  // namespace penwise::platform
