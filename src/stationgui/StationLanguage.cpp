/*
 * Picks the window's language. A stored language value wins, where 1 means English and any other
 * value means Chinese; without one, the first set and non-empty locale variable decides.
 */
#include "stationgui/StationLanguage.h"

#include "app/TavelApp.h"
#include "platform/Registry.h"

#include <cstdlib>
#include <string_view>

namespace kv {

bool LocaleIsChinese(const char* all, const char* messages, const char* lang) {
    // Only the first non-empty value counts, so LC_ALL "C" with LANG "zh_CN" gives false.
    for (const char* value : {all, messages, lang})
        if (value && *value)
            return std::string_view(value).starts_with("zh");
    return false;
}

bool WantsChinese(const Registry& settings) {
    if (const std::optional<std::uint32_t> flag = settings.ReadDword(ProfileSettingsKey, LanguageEntry))
        return *flag != 1;
    return LocaleIsChinese(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

} // namespace kv
