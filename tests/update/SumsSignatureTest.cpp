#include "update/SumsSignature.h"

#include "TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command in `folder`; true when it succeeded.
bool RunIn(const fs::path& folder, const std::string& command) {
    return std::system(("cd '" + folder.string() + "' && " + command).c_str()) == 0;
}

// Lists and signatures made as release engineering makes them, with openssl and sha256sum alone, each
// case in a folder of its own. The keys: release (the signer), other (Ed25519 too) and an RSA key.
TEST(SumsSignature, TakesAListOnlyWhenOneOfTheKeysSignedItsExactBytes) {
    TempFolder keys("kvsig");
    ASSERT_TRUE(RunIn(keys.Path(),
                      "openssl genpkey -algorithm ed25519 -out release.key 2>/dev/null && "
                      "openssl pkey -in release.key -pubout -out release.pem && "
                      "openssl genpkey -algorithm ed25519 -out other.key 2>/dev/null && "
                      "openssl pkey -in other.key -pubout -out other.pem && "
                      "openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:2048 -out rsa.key "
                      "2>/dev/null && openssl pkey -in rsa.key -pubout -out rsa.pem && "
                      "mkdir rotation && cp other.pem rotation/a.pem && cp release.pem rotation/b.pem && "
                      "cp rsa.key rotation/not-a-key.txt && mkdir old && cp other.pem old/a.pem"));
    const struct {
        const char* What;
        std::string Change;  // a shell command run after signing; empty for none
        std::string Key;     // under the keys' folder
        std::string Problem; // how Problem() begins; empty: the list is taken
    } cases[] = {
        {"good", "", "release.pem", ""},
        {"a key folder with the right key second", "", "rotation", ""},
        {"missing signature", "rm SHA256SUMS.sig", "release.pem", "signature missing: cannot read "},
        {"wrong key", "", "other.pem", "signature does not match: "},
        {"a key folder without the right key", "", "old", "signature does not match: "},
        {"list edited after signing", "printf '%064d  Extra.bin\\n' 0 >> SHA256SUMS", "release.pem",
         "signature does not match: "},
        {"an RSA key", "", "rsa.pem", "key not Ed25519: "},
        {"a private key", "", "release.key", "key unreadable: "},
    };
    for (const auto& c : cases) {
        TempFolder release("kvsig");
        std::ofstream(release.Path() / "ImageQ87B.bin", std::ios::binary).write("\1\2\3", 3);
        ASSERT_TRUE(
            RunIn(release.Path(), "sha256sum *.bin > SHA256SUMS && openssl pkeyutl -sign -rawin -inkey '" +
                                      (keys.Path() / "release.key").string() +
                                      "' -in SHA256SUMS -out SHA256SUMS.sig"))
            << c.What;
        if (!c.Change.empty()) {
            ASSERT_TRUE(RunIn(release.Path(), c.Change)) << c.What;
        }
        FirmwareSums sums = LoadSignedSums(release.Path() / "SHA256SUMS", keys.Path() / c.Key);
        if (c.Problem.empty()) {
            EXPECT_EQ(sums.Problem(), "") << c.What;
            EXPECT_EQ(sums.Check("ImageQ87B.bin", std::vector<std::uint8_t>{1, 2, 3}), "") << c.What;
        } else {
            EXPECT_EQ(sums.Problem().rfind(c.Problem, 0), 0u) << c.What << ": " << sums.Problem();
            // The windows can tell the operator which check failed.
            EXPECT_NE(SignatureCheckMeaning(sums.Problem()), nullptr) << c.What;
            // A list that is not taken lets nothing through.
            EXPECT_NE(sums.Check("ImageQ87B.bin", std::vector<std::uint8_t>{1, 2, 3}), "") << c.What;
        }
    }
    // A list that is merely unreadable or malformed names no check of a signature.
    EXPECT_EQ(SignatureCheckMeaning(FirmwareSums::Load(keys.Path() / "none").Problem()), nullptr);
}

} // namespace
} // namespace kv::test
