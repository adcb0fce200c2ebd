#pragma once
// Certificates the tests' servers present: a throw-away CA and a server certificate for one host name
// signed by it, made with the openssl command. Clients trust the CA file explicitly.
#include <string>

namespace kxtest {

struct TestCertificate {
    std::string caFile;    // PEM, the certificate clients are told to trust
    std::string certFile;  // PEM, the server's certificate
    std::string keyFile;   // PEM, the server's private key

    // Writes the files into `dir`; the server certificate names `host`, "*." + host and 127.0.0.1.
    // False (with openssl's output in *error) when openssl failed.
    static bool Make(const std::string& dir, const std::string& host, TestCertificate& out,
                     std::string* error = nullptr);
};

}  // namespace kxtest
