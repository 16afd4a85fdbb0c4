/*
 * Resolves a user home folder from the table row at the enum's index. The kind's own variable wins
 * when it is absolute; otherwise the fixed subfolder under HOME is used, and with neither an empty
 * path comes back with a problem text.
 */
#include "platform/UserFolders.h"

#include "platform/EnumTable.h"

#include <cstdlib>
#include <optional>

namespace kv {

namespace {

struct HomeRule {
    UserHome Kind;
    const char* Variable;
    const char* UnderHome;
};

constexpr HomeRule HomeRules[] = {
    {UserHome::Config, "XDG_CONFIG_HOME", ".config"},
    {UserHome::Data, "XDG_DATA_HOME", ".local/share"},
    {UserHome::State, "XDG_STATE_HOME", ".local/state"},
};
static_assert(RowsInEnumOrder(HomeRules, &HomeRule::Kind, 3));

// The variable's value when it is an absolute path.
std::optional<std::filesystem::path> AbsoluteValue(const EnvironmentLookup& environment, const char* name) {
    const char* value = environment(name);
    // A relative or empty value counts as unset, so a relative folder is never returned.
    if (value && *value == '/')
        return std::filesystem::path(value);
    return std::nullopt;
}

} // namespace

const char* ProcessEnvironment(const char* name) {
    return std::getenv(name);
}

UserPath UserHomeFolder(UserHome kind, const EnvironmentLookup& environment) {
    // Indexing by the enum value relies on the rows standing in Config, Data, State order.
    const HomeRule& rule = HomeRules[static_cast<std::size_t>(kind)];
    if (std::optional<std::filesystem::path> own = AbsoluteValue(environment, rule.Variable))
        return {*own, {}};
    if (std::optional<std::filesystem::path> home = AbsoluteValue(environment, "HOME"))
        return {*home / rule.UnderHome, {}};
    return {{}, std::string("neither ") + rule.Variable + " nor HOME is set to an absolute folder"};
}

} // namespace kv
