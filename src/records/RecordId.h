// A record's identity: a random UUID (version 4), unique per unit, by which a server recognises a record
// it was sent before.
#pragma once

#include <optional>
#include <string>

namespace kv {

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx" in lower-case hex, from the system's secure random source;
// nothing when that source gives no bytes.
[[nodiscard]] std::optional<std::string> NewRecordId();

} // namespace kv
