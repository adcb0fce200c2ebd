#include "tests/server/TestCertificate.h"

#include "tests/server/ChildProcess.h"

namespace kxtest {
namespace {

std::string FolderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// A server certificate for `names` (subjectAltName entries), signed by the CA.
int IssueServer(const TestCertificate& ca, const std::string& host, const std::string& names,
                const std::string& certFile, const std::string& keyFile, std::string& log) {
    return ChildProcess::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "2", "-subj", "/CN=" + host, "-addext", "subjectAltName=" + names,
                              "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                              "extendedKeyUsage=serverAuth", "-CA", ca.caFile, "-CAkey", ca.caKeyFile, "-keyout",
                              keyFile, "-out", certFile},
                             &log);
}

}  // namespace

bool TestCertificate::Make(const std::string& dir, const std::string& host, TestCertificate& out,
                           std::string* error) {
    TestCertificate c{dir + "/ca.pem", dir + "/" + host + ".pem", dir + "/" + host + ".key", dir + "/ca.key"};
    std::string log;
    // EC keys: made in milliseconds, so every test can have its own.
    int rc = ChildProcess::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                "/CN=Kestrix Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                "keyUsage=critical,keyCertSign,cRLSign", "-keyout", c.caKeyFile, "-out", c.caFile},
                               &log);
    if (rc == 0) {
        rc = IssueServer(c, host, "DNS:" + host + ",DNS:*." + host + ",IP:127.0.0.1", c.certFile, c.keyFile, log);
    }
    if (rc != 0) {
        if (error) *error = "openssl failed: " + log;
        return false;
    }
    out = c;
    return true;
}

bool TestCertificate::IssueFor(const std::string& host, TestCertificate& out, std::string* error) const {
    TestCertificate c = *this;
    c.certFile = FolderOf(certFile) + "/" + host + ".pem";
    c.keyFile = FolderOf(certFile) + "/" + host + ".key";
    std::string log;
    if (IssueServer(*this, host, "DNS:" + host + ",DNS:*." + host, c.certFile, c.keyFile, log) != 0) {
        if (error) *error = "openssl failed: " + log;
        return false;
    }
    out = c;
    return true;
}

}  // namespace kxtest
