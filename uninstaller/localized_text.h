// The uninstaller's visible texts, looked up by their LZD_ keys.
#pragma once

#include <QString>

#include "uninstaller/authorization.h"

namespace penwise::uninstaller {

// The translation context of every key.
inline constexpr const char* kTextContext = "penwise-uninstaller";

// The installed translation of `key` when there is one, otherwise the built-in English text,
// otherwise the key itself.
QString localizedText(const char* key);

// True when the translation of "RTL" is exactly "YES": labels are then right-aligned.
bool textRunsRightToLeft();

// Why nothing was removed when the helper never ran: the question refused or cancelled, or the
// helper not started at all.
QString refusalText(AuthorizationStatus status);

}  // namespace penwise::uninstaller
