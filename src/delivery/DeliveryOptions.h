// Where records go beyond the records file, as the options give it: the line's server with its credential,
// and the spool that holds them until it took them.
#pragma once

#include "delivery/RecordPoster.h"

#include <string>

namespace kv {

struct DeliveryOptions {
    std::string Post;   // URL; empty: records are not posted
    std::string PostCa; // a private CA's certificates
    std::string Spool;  // empty: the default folder
};

// --post and --post-ca, with the Authorization header's value: the service's credential
// $CREDENTIALS_DIRECTORY/post-authorization when there is one (without its trailing newline), else
// KVUPLOADER_POST_AUTHORIZATION.
PostTarget PostTargetOf(const DeliveryOptions& options);

// Why records can never reach the server as asked (see PostTargetProblem; a credential that cannot be
// read), naming where the Authorization value came from but never the value; empty when they can or none
// are posted.
[[nodiscard]] std::string DeliveryProblem(const DeliveryOptions& options);

} // namespace kv
