// Which language the station window speaks. The settings' language value decides when it is there, read
// as the desktop window reads it (1 English, anything else Chinese); without one the window follows the
// user's locale, since a station is often set up by no one who chose a language in the desktop window.
#pragma once

#include <string>

namespace kv {

class Registry;

// The locale's language as the C library takes it: LC_ALL, else LC_MESSAGES, else LANG (the first that
// is set and not empty); Chinese when it starts with "zh". Null stands for a variable that is not set.
[[nodiscard]] bool LocaleIsChinese(const char* all, const char* messages, const char* lang);

// Whether the window loads the Chinese text pack, from the settings and this process's environment.
[[nodiscard]] bool WantsChinese(const Registry& settings);

} // namespace kv
