// porter: adds, deletes and prints the system-wide login items; the installer and the
// uninstaller run it as superuser.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/application_launch.h"
#include "platform/file_url.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/system_version.h"
#include "porter/login_item_api.h"
#include "porter/option_check.h"

namespace penwise::porter {
namespace {

// From this version on the shared list of global login items is the store; below it, the
// preference store, whose option file is obeyed only from kObeysOptionFile on.
constexpr int kSharedListVersion = 0x1050;
constexpr int kObeysOptionFile = 0x1040;

void PrintUsage(const char* programPath) {
  std::string name = platform::lastPathComponent(programPath != nullptr ? programPath : "porter");
  platform::platformLog(
      "%s [adb] path\n a:add to global login(needs root privilege)\n d:delete from global "
      "login(needs root privilege)\n p:print global login\n",
      name.c_str());
}

bool add(int version, std::string_view path) {
  OptionCheck optionCheck;
  tag_OptionData options = optionCheck.checkOptionData();
  bool early = version < kObeysOptionFile;
  bool result = false;
  if (options.registerStartup == 1 || early) {
    result = version >= kSharedListVersion ? AddLoginItemLeo(PreferenceUser::anyUser(), path, false)
                                           : AddLoginItem(PreferenceUser::anyUser(), path, false);
  }
  // Whether the application really starts is not examined, as the installer cannot act on it.
  if (options.doStart == 1 || early) platform::launchApplication(path);
  optionCheck.removeOptionFile();
  return result;
}

bool remove(int version, std::string_view path) {
  if (version < kSharedListVersion) return RemoveLoginItem(PreferenceUser::anyUser(), path);
  struct stat status {};
  if (::stat(std::string(path).c_str(), &status) != 0) return false;
  return RemoveLoginItemLeo(PreferenceUser::anyUser(), path, S_ISDIR(status.st_mode));
}

int run(int argc, char** argv) {
  std::optional<int> version = platform::systemVersion();
  platform::platformLog("porter uid:%d, euid:%d", static_cast<int>(::getuid()),
                        static_cast<int>(::geteuid()));
  platform::platformLog("porter args+");
  for (int i = 0; i < argc; ++i) platform::platformLog("[%d]%s", i, argv[i]);
  platform::platformLog("porter argsi");
  const char* programPath = argc > 0 ? argv[0] : nullptr;
  if (!version) {
    PrintUsage(programPath);
    return 0;
  }

  int arguments = argc - 1;
  if (arguments >= 2) {
    std::string_view path(argv[2]);
    if (!platform::isValidUtf8(path)) {
      PrintUsage(programPath);
      return 0;
    }
    bool result;
    switch (argv[1][0]) {
      case 'a':
        result = add(*version, path);
        break;
      case 'd':
        result = remove(*version, path);
        break;
      default:
        PrintUsage(programPath);
        return 0;
    }
    if (!result) PrintUsage(programPath);
  } else if (arguments == 1 && argv[1][0] == 'p') {
    if (*version >= kSharedListVersion)
      PrintLoginItemsLeo(PreferenceUser::anyUser());
    else
      PrintLoginItems(PreferenceUser::anyUser());
  } else {
    PrintUsage(programPath);
  }
  return 0;
}

}  // namespace
}  // namespace penwise::porter

int main(int argc, char** argv) {
  return penwise::porter::run(argc, argv);
}
