/*
 * Checks how a user home folder is chosen from an environment given as a lookup function instead
 * of the process environment. The kind's own variable is used when it holds an absolute path.
 * Otherwise HOME is used with a suffix for that kind. Otherwise the path is empty and a problem
 * text names both variables.
 */
#include "platform/UserFolders.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace kv {
namespace {

using Environment = std::map<std::string, std::string>;

// The lookup keeps a reference to the map, so the map must outlive every call. A name missing from
// the map reads as unset (nullptr).
EnvironmentLookup LookupIn(const Environment& environment) {
    return [&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

// Empty and relative values count as unset. For example, XDG_CONFIG_HOME=relative with
// HOME=/home/u gives /home/u/.config, and XDG_STATE_HOME=state with HOME=home gives no folder at
// all.
TEST(UserFolders, EachHomeFollowsItsVariableThenHomeElseNamesBoth) {
    const struct {
        UserHome Kind;
        Environment Given;
        const char* Expected; // empty: a problem
        const char* Problem;
    } cases[] = {
        {UserHome::Config, {{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg", ""},
        {UserHome::Config, {{"HOME", "/home/u"}}, "/home/u/.config", ""},
        {UserHome::Config, {{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.config", ""},
        {UserHome::Config, {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config", ""},
        {UserHome::Data, {{"XDG_DATA_HOME", "/data"}}, "/data", ""},
        {UserHome::Data, {{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/home/u/.local/share", ""},
        {UserHome::State, {{"XDG_STATE_HOME", "/srv/state"}}, "/srv/state", ""},
        {UserHome::State, {{"XDG_STATE_HOME", "state"}, {"HOME", "/home/u"}}, "/home/u/.local/state", ""},
        {UserHome::Config, {}, "", "neither XDG_CONFIG_HOME nor HOME is set to an absolute folder"},
        {UserHome::Data, {{"HOME", ""}}, "", "neither XDG_DATA_HOME nor HOME is set to an absolute folder"},
        {UserHome::State,
         {{"XDG_STATE_HOME", "state"}, {"HOME", "home"}},
         "",
         "neither XDG_STATE_HOME nor HOME is set to an absolute folder"},
    };
    for (const auto& c : cases) {
        const UserPath found = UserHomeFolder(c.Kind, LookupIn(c.Given));
        // Each check streams the other field, so a failure shows the path and the problem text
        // together.
        EXPECT_EQ(found.Path, c.Expected) << c.Problem;
        EXPECT_EQ(found.Problem, c.Problem) << c.Expected;
    }
}

} // namespace
} // namespace kv
