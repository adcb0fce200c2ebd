#pragma once
// Certificates the tests' servers present: a throw-away CA and a server certificate for one host name
// signed by it, made with OpenSSL's library. Clients trust the CA file explicitly.
#include <string>

namespace kxtest {

struct TestCertificate {
    std::string caFile;     // PEM, the certificate clients are told to trust
    std::string certFile;   // PEM, the server's certificate
    std::string keyFile;    // PEM, the server's private key
    std::string caKeyFile;  // PEM, the CA's private key (for IssueFor)

    // Writes the files into `dir`; the server certificate names `host`, "*." + host and 127.0.0.1.
    // False (with OpenSSL's errors in *error) when a step failed.
    static bool Make(const std::string& dir, const std::string& host, TestCertificate& out,
                     std::string* error = nullptr);

    // Another server certificate from the same CA, beside the first, naming only `host` and "*." + host:
    // a server presenting it to a client that asks for another name has a trusted chain and the wrong
    // name. Fills certFile and keyFile of `out` (the CA stays this one's).
    bool IssueFor(const std::string& host, TestCertificate& out, std::string* error = nullptr) const;
};

}  // namespace kxtest
