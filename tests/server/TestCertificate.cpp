/*
 * Builds a small certificate chain with OpenSSL and stores it as PEM files. Make creates a
 * self-signed CA and a server certificate under it; IssueFor reads that CA back from its files to
 * sign a further server certificate. Both go through IssueServer, which issues in memory and then
 * writes, and both fill `out` only after the last step succeeded. A failure travels up as false,
 * and the text is taken from OpenSSL's error queue where `error` is set.
 */
#include "tests/server/TestCertificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <vector>
#include <unistd.h>

namespace kxtest {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// "a/b.pem" gives "a" and a bare file name gives ".", so that the callers can append "/" and a
// name.
std::string FolderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// OpenSSL's queued errors as text, emptying the queue.
std::string OpenSslErrors(const char* step) {
    std::string text = std::string("openssl failed: ") + step;
    // Entries left in the queue would turn up in the text of a later, unrelated failure. A step
    // that failed outside OpenSSL, such as opening a file, may leave nothing but the heading.
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(e, line, sizeof line);
        text += std::string("\n") + line;
    }
    return text;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context supplies
// the two certificates from which the key identifiers are computed. X509_add_ext stores a copy, so
// the extension is freed here in either case; freeing null is harmless.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    const bool added = extension && X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate of a new P-256 key for `commonName`, valid two days, with a random serial and the given
// extensions (NID, value) after the key identifiers; signed by `issuer` with `issuerKey`, or by itself when
// `issuer` is null.
bool Issue(const std::string& commonName, const std::vector<std::pair<int, std::string>>& extensions, X509* issuer,
           EVP_PKEY* issuerKey, Key& key, Certificate& cert) {
    key.reset(EVP_EC_gen("P-256"));
    cert.reset(X509_new());
    if (!key || !cert) return false;
    unsigned char serialBytes[16];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) return false;
    // Keeps the serial below 2^127, so its DER integer fits in 16 bytes without a leading zero
    // byte: a first byte of 0xC3 becomes 0x43.
    serialBytes[0] &= 0x7F;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr), &BN_free);
    // Points into the certificate, which owns it: the entry added below changes the certificate
    // itself, and nothing is to be freed.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // Version 2 stands for X.509 v3, the one that may carry extensions. The public key has to be
    // set before the extensions, because the subject key identifier is a hash of it.
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
        X509_set_version(cert.get(), 2) != 1 || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600) || X509_set_pubkey(cert.get(), key.get()) != 1 ||
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) != 1)
        return false;
    X509* signer = issuer ? issuer : cert.get();
    // The order matters for the self-signed CA: its authority key identifier is taken from its own
    // subject key identifier, which must already be there.
    if (!AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash") ||
        !AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always"))
        return false;
    for (const auto& [nid, value] : extensions)
        if (!AddExtension(cert.get(), signer, nid, value.c_str())) return false;
    // Signing comes last because the signature covers every field set above. The call returns the
    // signature's length, hence the comparison with 0.
    return X509_sign(cert.get(), issuerKey ? issuerKey : key.get(), EVP_sha256()) > 0;
}

// The key (PKCS#8, unencrypted, readable by its owner alone) and the certificate as PEM files.
bool Write(const Key& key, const std::string& keyFile, const Certificate& cert, const std::string& certFile) {
    // The mode is given at creation, so a new key file is at no moment readable by others.
    const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // From here the stream owns the descriptor and fclose closes both; only when fdopen fails must
    // the descriptor be closed by itself.
    FILE* keyOut = ::fdopen(fd, "w");
    if (!keyOut) {
        ::close(fd);
        return false;
    }
    bool written = PEM_write_PrivateKey(keyOut, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first in the condition so that it runs even after a failed write. It also
    // flushes, so a full disk may show only here.
    written = std::fclose(keyOut) == 0 && written;
    FILE* certOut = std::fopen(certFile.c_str(), "w");
    if (!certOut) return false;
    written = PEM_write_X509(certOut, cert.get()) == 1 && written;
    return std::fclose(certOut) == 0 && written;
}

// A server certificate for `host` and `names` (subjectAltName entries), signed by the CA.
bool IssueServer(X509* caCert, EVP_PKEY* caKey, const std::string& host, const std::string& names,
                 const std::string& certFile, const std::string& keyFile, std::string* error) {
    Key key(nullptr, &EVP_PKEY_free);
    Certificate cert(nullptr, &X509_free);
    // A null CA key or certificate counts as a failure here, so IssueFor can hand over whatever it
    // managed to load.
    const bool made = caKey && caCert &&
                      Issue(host,
                            {{NID_subject_alt_name, names},
                             {NID_basic_constraints, "critical,CA:FALSE"},
                             {NID_ext_key_usage, "serverAuth"}},
                            caCert, caKey, key, cert) &&
                      Write(key, keyFile, cert, certFile);
    if (!made && error) *error = OpenSslErrors(("the certificate of " + host).c_str());
    return made;
}

}  // namespace

// Made in this process (EC keys take milliseconds), so that every test can have its own.
bool TestCertificate::Make(const std::string& dir, const std::string& host, TestCertificate& out,
                           std::string* error) {
    TestCertificate c{dir + "/ca.pem", dir + "/" + host + ".pem", dir + "/" + host + ".key", dir + "/ca.key"};
    Key caKey(nullptr, &EVP_PKEY_free);
    Certificate caCert(nullptr, &X509_free);
    if (!Issue("Kestrix Test CA",
               {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"}}, nullptr,
               nullptr, caKey, caCert) ||
        !Write(caKey, c.caKeyFile, caCert, c.caFile)) {
        if (error) *error = OpenSslErrors("the CA");
        return false;
    }
    if (!IssueServer(caCert.get(), caKey.get(), host, "DNS:" + host + ",DNS:*." + host + ",IP:127.0.0.1", c.certFile,
                     c.keyFile, error))
        return false;
    out = c;
    return true;
}

// The new files are named after `host` in the first certificate's folder, so `host` must differ
// from the first one's, whose files would otherwise be overwritten.
bool TestCertificate::IssueFor(const std::string& host, TestCertificate& out, std::string* error) const {
    // Working on a copy keeps the CA paths and lets `out` be this very object.
    TestCertificate c = *this;
    c.certFile = FolderOf(certFile) + "/" + host + ".pem";
    c.keyFile = FolderOf(certFile) + "/" + host + ".key";
    // the CA as Make wrote it
    Key caKey(nullptr, &EVP_PKEY_free);
    Certificate caCert(nullptr, &X509_free);
    // A file that cannot be opened or parsed leaves its pointer null, which IssueServer reports.
    if (FILE* in = std::fopen(caKeyFile.c_str(), "r")) {
        caKey.reset(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
        std::fclose(in);
    }
    if (FILE* in = std::fopen(caFile.c_str(), "r")) {
        caCert.reset(PEM_read_X509(in, nullptr, nullptr, nullptr));
        std::fclose(in);
    }
    if (!IssueServer(caCert.get(), caKey.get(), host, "DNS:" + host + ",DNS:*." + host, c.certFile, c.keyFile, error))
        return false;
    out = c;
    return true;
}

}  // namespace kxtest
