// Whether records can ever reach the line's server as asked: checked at start-up, before any port is
// opened or file written, so that a typo is refused at once rather than found in a full spool.
#pragma once

#include "delivery/RecordPoster.h"

#include <string>

namespace kv {

// Empty when the target can be used (or none is asked for: no URL), else the problem in a line: the URL is
// not http or https with a host, the CA file holds no PEM certificate, or the Authorization value holds a
// CR or LF (it is never shown).
[[nodiscard]] std::string PostTargetProblem(const PostTarget& target);

} // namespace kv
