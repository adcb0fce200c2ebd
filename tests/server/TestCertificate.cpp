#include "tests/server/TestCertificate.h"

#include "tests/server/ChildProcess.h"

namespace kxtest {

bool TestCertificate::Make(const std::string& dir, const std::string& host, TestCertificate& out,
                           std::string* error) {
    TestCertificate c{dir + "/ca.pem", dir + "/" + host + ".pem", dir + "/" + host + ".key"};
    const std::string caKey = dir + "/ca.key";
    std::string log;
    // EC keys: made in milliseconds, so every test can have its own.
    int rc = ChildProcess::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                "/CN=Kestrix Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                "keyUsage=critical,keyCertSign,cRLSign", "-keyout", caKey, "-out", c.caFile},
                               &log);
    if (rc == 0) {
        rc = ChildProcess::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + host,
                                "-addext", "subjectAltName=DNS:" + host + ",DNS:*." + host + ",IP:127.0.0.1",
                                "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                                "extendedKeyUsage=serverAuth", "-CA", c.caFile, "-CAkey", caKey, "-keyout",
                                c.keyFile, "-out", c.certFile},
                               &log);
    }
    if (rc != 0) {
        if (error) *error = "openssl failed: " + log;
        return false;
    }
    out = c;
    return true;
}

}  // namespace kxtest
