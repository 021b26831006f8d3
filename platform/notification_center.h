// Notifications by name, posted and delivered on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace penwise::platform {

class NotificationCenter {
 public:
  using Observer = std::function<void()>;
  using Token = uint64_t;

  Token addObserver(std::string name, Observer observer);
  void removeObserver(Token token);
  // Calls every observer of `name`, in the order they were added, on the calling thread.
  // Returns how many were called.
  size_t post(const std::string& name);

 private:
  struct Entry {
    Token token;
    std::string name;
    Observer observer;
  };
  std::mutex lock_;
  std::vector<Entry> entries_;
  Token next_ = 1;
};

}  // namespace penwise::platform
