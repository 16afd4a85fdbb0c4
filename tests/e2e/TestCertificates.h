// TLS certificates for the tests' servers on 127.0.0.1, made with openssl in a test's folder: the line's CA
// (ca.pem) and certificates with their keys (NAME.pem, NAME.key): "server" for 127.0.0.1 signed by the CA,
// "self" for 127.0.0.1 signed by itself, and "other" signed by the CA for another host.
#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace kv::test {

// False when openssl failed.
inline bool MakeCertificates(const std::filesystem::path& folder, const ChildOptions& options) {
    const std::string script =
        "cd \"$0\" && key='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes' && "
        "signed() { openssl req $key -keyout $1.key -out $1.csr -subj /CN=$2 && "
        "printf 'subjectAltName=%s\\n' $3 > $1.cnf && "
        "openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.pem -days 2 "
        "-extfile $1.cnf; } && "
        "openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=Line-CA && "
        "openssl req -x509 $key -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 && "
        "signed server 127.0.0.1 IP:127.0.0.1 && signed other elsewhere.example DNS:elsewhere.example";
    ChildProcess openssl("/bin/sh", {"-c", script, folder.string()}, options);
    return openssl.Wait(std::chrono::seconds(60)).ExitCode == 0;
}

} // namespace kv::test
