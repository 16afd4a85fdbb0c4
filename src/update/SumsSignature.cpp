/*
 * Loads a checksum list only after its bytes verify against a detached Ed25519 signature under one
 * of a set of PEM public keys. Keys come from a file or a folder and are all read first. Then the
 * list and <list>.sig are each read once through ReadReleaseFile, and the same text that verified
 * is handed to FirmwareSums::Parse. Each failure becomes an unusable list whose problem opens with
 * a fixed check phrase, which SignatureCheckMeaning later maps to an operator message.
 */
#include "update/SumsSignature.h"

#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <optional>
#include <string>
#include <vector>

namespace kv {

namespace {

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The checks of a signed list, by the words that open the problem each one gives, and what each means
// for the operator.
constexpr std::string_view KeyUnreadable = "key unreadable";
// These phrases open the problems that Problem() builds, so changing one changes both the message
// and what SignatureCheckMeaning recognizes.
constexpr std::string_view KeyNotEd25519 = "key not Ed25519";
constexpr std::string_view SignatureMissing = "signature missing";
constexpr std::string_view SignatureMismatch = "signature does not match";
// The checks are searched in this order, and the first one whose phrase occurs in a problem gives
// its meaning.
constexpr struct {
    std::string_view Check;
    const char* Meaning;
} SignatureChecks[] = {
    {SignatureMissing,
     MarkText("kv::CoreTexts", "The checksum list is not signed: its signature file is missing.")},
    {SignatureMismatch, MarkText("kv::CoreTexts", "The signature does not match: the checksum list was "
                                                  "changed after it was signed, or another key signed it.")},
    {KeyNotEd25519, MarkText("kv::CoreTexts", "The release key is not an Ed25519 key.")},
    {KeyUnreadable, MarkText("kv::CoreTexts", "The release key cannot be read.")},
};

// "<check>: <details>".
std::string Problem(std::string_view check, const std::string& details) {
    // The ": " after the check is the text SignatureCheckMeaning searches for.
    return std::string(check) + ": " + details;
}

// The file's text; nothing when it cannot be read, is no regular file or is over the limit.
std::optional<std::string> ReadWhole(const std::filesystem::path& file) {
    // Keys and signatures get the same limits as the list: a regular file of at most 1 MB, so a
    // path pointing at a device is refused.
    ReleaseFileText read = ReadReleaseFile(file);
    if (!read.Problem.empty())
        return std::nullopt;
    return std::move(read.Text);
}

// The key files `keys` names: itself, or a folder's *.pem files in name order.
std::vector<std::filesystem::path> KeyFiles(const std::filesystem::path& keys) {
    std::error_code error;
    // Anything that is not a directory, including a missing path, is taken as a single key file,
    // so a bad path is reported by ReadKey as unreadable.
    if (!std::filesystem::is_directory(keys, error))
        return {keys};
    std::vector<std::filesystem::path> files;
    // An error opening the folder leaves the iteration empty, which LoadSignedSums reports as no
    // .pem key, and the extension match is case sensitive.
    for (const auto& entry : std::filesystem::directory_iterator(keys, error))
        if (entry.path().extension() == ".pem")
            files.push_back(entry.path());
    // The files are sorted so that keys are read, and their problems reported, in the same order
    // on every run.
    std::sort(files.begin(), files.end());
    return files;
}

// The Ed25519 public key in `file`; otherwise `problem` says why not.
PublicKey ReadKey(const std::filesystem::path& file, std::string& problem) {
    PublicKey key(nullptr, &EVP_PKEY_free);
    std::optional<std::string> text = ReadWhole(file);
    if (!text) {
        problem = Problem(KeyUnreadable, "cannot read " + file.string());
        return key;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), &BIO_free);
    if (bio)
        key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        problem = Problem(KeyUnreadable, file.string() + " holds no PEM public key");
    else if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        problem = Problem(KeyNotEd25519, file.string());
        // A key of another type is dropped, so the caller never holds a non-Ed25519 key.
        key.reset();
    }
    return key;
}

bool Verifies(EVP_PKEY* key, const std::string& signature, const std::string& text) {
    // A failed context or init yields false, the same as a signature that does not verify.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signs the message itself: no digest is named.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(text.data()),
                            text.size()) == 1;
}

} // namespace

FirmwareSums LoadSignedSums(const std::filesystem::path& list, const std::filesystem::path& keys) {
    const std::string name = list.string();
    std::vector<PublicKey> loaded;
    // Every key must load: one unreadable or non-Ed25519 file rejects the list even when another
    // key would verify it.
    for (const std::filesystem::path& file : KeyFiles(keys)) {
        std::string problem;
        loaded.push_back(ReadKey(file, problem));
        if (!problem.empty())
            return FirmwareSums::Unusable(name, problem);
    }
    // An empty folder, or one with no .pem files, leaves no key at all.
    if (loaded.empty())
        return FirmwareSums::Unusable(name, Problem(KeyUnreadable, "no .pem key in " + keys.string()));
    // The list is read once, so the text that is verified and the text that is parsed are the same
    // string.
    std::optional<std::string> text = ReadWhole(list);
    if (!text)
        return FirmwareSums::Unusable(name, name + ": cannot be read");
    // The signature sits beside the list under the list's full name plus ".sig", so SHA256SUMS
    // pairs with SHA256SUMS.sig.
    const std::string signatureFile = name + ".sig";
    std::optional<std::string> signature = ReadWhole(signatureFile);
    if (!signature)
        return FirmwareSums::Unusable(name, Problem(SignatureMissing, "cannot read " + signatureFile));
    // Any one key that verifies is enough, and Parse can still reject a list whose signature
    // holds.
    for (const PublicKey& key : loaded)
        if (Verifies(key.get(), *signature, *text))
            return FirmwareSums::Parse(*text, name);
    // The message says "the keys in" a path when more than one key was loaded, and otherwise "the
    // key" followed by the path.
    return FirmwareSums::Unusable(
        name, Problem(SignatureMismatch, signatureFile + " is not a signature of " + name + " by the key" +
                                             (loaded.size() > 1 ? "s in " : " ") + keys.string()));
}

FirmwareSums LoadReleasedSums(const std::filesystem::path& list, const std::filesystem::path& keys) {
    // An empty keys path means the list is read without any signature check.
    return keys.empty() ? FirmwareSums::Load(list) : LoadSignedSums(list, keys);
}

const char* SignatureCheckMeaning(std::string_view problem) {
    // The phrase may occur anywhere in the text, so a problem wrapped in a prefix such as "the
    // checksum list cannot be used: " still finds its meaning.
    for (const auto& check : SignatureChecks)
        if (problem.find(std::string(check.Check) + ": ") != std::string_view::npos)
            return check.Meaning;
    return nullptr;
}

} // namespace kv
