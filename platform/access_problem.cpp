// Refused device access, reported once per problem.
#include "platform/access_problem.h"

#include <mutex>
#include <set>

#include "platform/log.h"

namespace penwise::platform {

namespace {

// Guards both gReported and gHandler, which several threads may touch at once.
std::mutex gLock;
std::set<std::string> gReported;
std::function<void(const std::string&)> gHandler;

}  // namespace

std::string unitAccessDeniedText(const std::string& node) {
  return "The Penwise unit at " + node +
         " cannot be opened: permission denied. Install Penwise's udev rule "
         "(/usr/lib/udev/rules.d/70-penwise.rules, part of the package), then unplug the unit "
         "and plug it in again.";
}

void reportAccessProblem(const std::string& text) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard guard(gLock);
    // insert gives false in second for a text already in the set, so a repeat ends here, before
    // the log line and the handler.
    if (!gReported.insert(text).second) return;
    // Copied under the lock and called after its release: a handler that itself reports a problem
    // or sets another handler would otherwise deadlock on gLock.
    handler = gHandler;
  }
  platformLog("%s", text.c_str());
  if (handler) handler(text);
}

void setAccessProblemHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard guard(gLock);
  gHandler = std::move(handler);
}

void resetAccessProblemsForTest() {
  std::lock_guard guard(gLock);
  gReported.clear();
  gHandler = nullptr;
}

}  // namespace penwise::platform
