// The notification centre.
#include "platform/notification_center.h"

namespace penwise::platform {

// Keeps observers in one list under a lock. Each registration gets a fresh token, so the same name
// can be registered repeatedly and each entry removed separately.
NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
  std::lock_guard guard(lock_);
  Token token = next_++;
  entries_.push_back({token, std::move(name), std::move(observer)});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard guard(lock_);
  // An unknown or already removed token matches no entry and changes nothing.
  std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

size_t NotificationCenter::post(const std::string& name) {
  // Observers may add or remove observers: call copies, outside the lock.
  std::vector<Observer> targets;
  {
    std::lock_guard guard(lock_);
    for (const auto& e : entries_)
      if (e.name == name) targets.push_back(e.observer);
  }
  // An observer removed after the copying above is still called in this round.
  for (auto& observer : targets) observer();
  return targets.size();
}

}  // namespace penwise::platform
