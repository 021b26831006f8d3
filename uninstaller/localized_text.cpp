// The built-in English texts of the LZD_ keys and the lookup through Qt's translators.
#include "uninstaller/localized_text.h"

#include <QCoreApplication>

#include <cstring>

namespace penwise::uninstaller {

namespace {

// Turns LZD_ keys into the words the user sees. localizedText asks the installed Qt translators
// first, then searches a constant English table, and hands back the key itself when neither knows
// it. refusalText maps an authorization status to one of two such keys, and textRunsRightToLeft
// asks the translators directly for the writing direction. No state is kept between calls, so the
// same key gives a different text only when the application's translators change.
struct EnglishText {
  const char* key;
  const char* text;
};

// The strings are UTF-8 literals; "…" is U+2026.
constexpr EnglishText kEnglish[] = {
    {"LZD_MENUITEM_ABOUT_UNINSTALLER", "About Penwise Uninstaller"},
    {"LZD_MENUITEM_HIDE_UNINSTALLER", "Hide Penwise Uninstaller"},
    {"LZD_MENUITEM_HIDEOTHERS", "Hide Others"},
    {"LZD_MENUITEM_SHOWALL", "Show All"},
    {"LZD_MENUITEM_QUIT_UNINSTALLER", "Quit Penwise Uninstaller"},
    {"LZD_ERR_STR_UNINSTALLAPP_RUNNING",
     "Penwise cannot be removed while the package manager is at work. Wait until it has "
     "finished, then start the uninstaller again."},
    {"LZD_CONFIRM_UNINSTALLATION", "Remove Penwise from this computer?"},
    {"LZD_CONFIRM_UNINSTALLATION_INFO",
     "The Penwise Driver will be quit, and its programs, settings files and login item will be "
     "removed. You will be asked for an administrator's password if needed."},
    {"LZD_YESNEXT", "Yes, Remove"},
    {"LZD_NOQUIT", "No, Quit"},
    {"LZD_REMOVING", "Removing Penwise\u2026"},
    {"LZD_UNINSTALLED", "Uninstallation finished"},
    {"LZD_UNINSTALLED_INFO_SUCCESS", "Penwise has been removed from this computer."},
    {"LZD_UNINSTALLED_INFO_FAILURE",
     "Some parts of Penwise could not be removed. Start the uninstaller again, or remove them "
     "by hand."},
    {"LZD_NOT_UNINSTALLED", "Nothing has been removed"},
    {"LZD_ERR_STR_SCRIPT_UNREADABLE",
     "The uninstaller cannot read its list of what to remove, so it has removed nothing. "
     "Install Penwise again, then remove it."},
    {"LZD_ERR_STR_NOT_AUTHORIZED",
     "Removing Penwise needs an administrator's permission, which was not given. Nothing has "
     "been changed."},
    {"LZD_ERR_STR_HELPER_FAILED",
     "The uninstaller's privileged part could not be started. Nothing has been changed."},
};

}  // namespace

QString localizedText(const char* key) {
  QString translated = QCoreApplication::translate(kTextContext, key);
  // Qt returns the source text when no translator knows it, so getting the key back means "not
  // translated". A translation spelled exactly like its key therefore falls through to the English
  // table too.
  if (translated != QLatin1String(key)) return translated;
  for (const EnglishText& english : kEnglish)
    if (std::strcmp(english.key, key) == 0) return QString::fromUtf8(english.text);
  return translated;
}

QString refusalText(AuthorizationStatus status) {
  // Just these two statuses count as a refusal; any other value gets the text about the helper.
  bool refused =
      status == AuthorizationStatus::kDismissed || status == AuthorizationStatus::kNotAuthorized;
  return localizedText(refused ? "LZD_ERR_STR_NOT_AUTHORIZED" : "LZD_ERR_STR_HELPER_FAILED");
}

bool textRunsRightToLeft() {
  // Without a translation the lookup yields "RTL" itself, which is not "YES", so the layout stays
  // left to right.
  return QCoreApplication::translate(kTextContext, "RTL") == QLatin1String("YES");
}

}  // namespace penwise::uninstaller
