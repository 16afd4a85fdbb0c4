/*
 * Works out the Authorization header for posting records and checks the posting settings before
 * use. The value comes from a file named post-authorization in the directory of
 * CREDENTIALS_DIRECTORY when that file exists, else from KVUPLOADER_POST_AUTHORIZATION.
 */
#include "delivery/DeliveryOptions.h"

#include "delivery/PostTargetCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kv {

namespace {

// The Authorization header's value, where it came from (to name in a problem), and why the credential
// cannot be read.
struct PostAuthorization {
    std::string Value;
    std::string Source;
    std::string Problem;
};

PostAuthorization PostAuthorizationOf() {
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials && *credentials) {
        const std::filesystem::path file = std::filesystem::path(credentials) / "post-authorization";
        std::error_code absent;
        // An error while checking counts as absent, and the environment variable is used instead.
        if (std::filesystem::exists(file, absent)) {
            PostAuthorization credential{{}, "the credential " + file.string(), {}};
            std::ifstream in(file, std::ios::binary);
            // An unreadable credential still returns here, with an empty value and its Problem
            // set, instead of falling back to the variable.
            if (!in)
                credential.Problem = "cannot read " + credential.Source + ": " + std::strerror(errno);
            credential.Value.assign(std::istreambuf_iterator<char>(in), {});
            // Only one trailing LF is dropped; a file ending in CRLF keeps its CR, which
            // DeliveryProblem then refuses.
            if (credential.Value.ends_with('\n'))
                credential.Value.pop_back();
            return credential;
        }
    }
    const char* variable = std::getenv("KVUPLOADER_POST_AUTHORIZATION");
    return {variable ? variable : "", "KVUPLOADER_POST_AUTHORIZATION", {}};
}

} // namespace

// Takes the value alone and does not look at a read problem; DeliveryProblem is where that problem
// is reported.
PostTarget PostTargetOf(const DeliveryOptions& options) {
    return {options.Post, options.PostCa, PostAuthorizationOf().Value};
}

std::string DeliveryProblem(const DeliveryOptions& options) {
    if (options.Post.empty())
        return {};
    const PostAuthorization authorization = PostAuthorizationOf();
    if (!authorization.Problem.empty())
        return authorization.Problem;
    // A CR or LF in the value would break the header line, so it is refused before the target is
    // checked.
    if (authorization.Value.find_first_of("\r\n") != std::string::npos)
        return authorization.Source + " holds a line break (CR or LF)";
    return PostTargetProblem({options.Post, options.PostCa, authorization.Value});
}

} // namespace kv
