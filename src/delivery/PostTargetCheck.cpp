/*
 * Checks a post target once, before use, and returns a one-line problem or nothing. libcurl must
 * parse the URL into an http or https scheme with a non-empty host. When a CA file is named,
 * OpenSSL must read a PEM certificate from it. The Authorization value must hold no CR or LF. The
 * checks run in that order and only the first failure is returned.
 */
#include "delivery/PostTargetCheck.h"

#include <curl/curl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace kv {

namespace {

// libcurl's own reading of the URL, so that what passes here is what the poster can send to.
bool IsWebAddress(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool web = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && *host != '\0' &&
               (std::string(scheme) == "http" || std::string(scheme) == "https");
    // curl_free does nothing on null, so both are freed even when a failed get left the other
    // unfetched.
    curl_free(scheme);
    curl_free(host);
    return web;
}

bool HoldsCertificate(const std::string& file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(file.c_str(), "r"), BIO_free);
    if (!in)
        return false;
    // Only the first certificate is read, and one is enough to pass.
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
    return certificate != nullptr;
}

} // namespace

std::string PostTargetProblem(const PostTarget& target) {
    if (target.Url.empty())
        return {};
    if (!IsWebAddress(target.Url))
        return "not an http or https address with a host: \"" + target.Url + "\"";
    if (!target.CaFile.empty() && !HoldsCertificate(target.CaFile))
        return "the CA file " + target.CaFile + " holds no PEM certificate";
    // The message names the variable, never the value it holds.
    if (target.Authorization.find_first_of("\r\n") != std::string::npos)
        return "KVUPLOADER_POST_AUTHORIZATION holds a line break (CR or LF)";
    return {};
}

} // namespace kv
