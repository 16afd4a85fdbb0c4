// Where a user's own files go, by the XDG base-directory rule: the configuration, data and state homes
// are $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME when absolute, else ~/.config, ~/.local/share
// and ~/.local/state under $HOME when that is absolute; with neither, a problem naming both, never a
// relative path. The environment is read through a lookup, so that a test hands in a table of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kv {

// The value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// This process's environment (getenv).
const char* ProcessEnvironment(const char* name);

enum class UserHome { Config, Data, State };

// A folder or file of the user's, or why there is none.
struct UserPath {
    std::filesystem::path Path; // absolute; empty when Problem says why
    std::string Problem;        // "neither XDG_STATE_HOME nor HOME is set to an absolute folder"
};

// The home of `kind` itself (e.g. /home/u/.local/state); append the program's folder to it.
UserPath UserHomeFolder(UserHome kind, const EnvironmentLookup& environment = ProcessEnvironment);

} // namespace kv
