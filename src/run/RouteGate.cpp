/*
 * Gives each route result the word the records use for it.
 */
#include "run/RouteGate.h"

namespace kv {

const char* RouteResultName(RouteResult result) {
    switch (result) {
    case RouteResult::Allowed:
        return "allowed";
    case RouteResult::Refused:
        return "refused";
    case RouteResult::Unanswered:
        return "unanswered";
    // Stopped breaks out so that it, and any value outside the enumerators, reaches the final
    // return.
    case RouteResult::Stopped:
        break;
    }
    return "stopped";
}

} // namespace kv
