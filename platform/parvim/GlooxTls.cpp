/*
 * Runs the client side of TLS for one gloox connection through GnuTLS, which never touches the
 * socket. Received bytes enter through decrypt and wait in a string until GnuTLS takes them
 * through Pull; what it wants to send goes through Push to gloox's handler, which also gets the
 * plaintext and the handshake's outcome. init sets up the session, handshake is repeated as bytes
 * arrive until it completes, and from then on encrypt and decrypt carry data. The trusted
 * certificates are shared between connections under a mutex, while the session and its input
 * belong to one connection and have no lock.
 */
#include "platform/parvim/GlooxTls.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gloox/tlshandler.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TlsTrust.h"

namespace parvim {
namespace {

constexpr const char* kGlooxTlsTag = "Parvim";
// A limit for one whole encrypt call: progress does not reset the count, so the eighth interrupted
// send fails the call.
constexpr int kSendRetries = 8;

// The certificates of one trust file, loaded once and shared by the connections that use it.
class Credentials {
public:
    // get() is null only when the allocation failed. An empty path or an unreadable file still
    // gives usable credentials that hold no trusted certificate, so a handshake can run and the
    // check of the peer then finds no known signer.
    explicit Credentials(const std::string& caFile) {
        if (gnutls_certificate_allocate_credentials(&m_credentials) < 0) {
            m_credentials = nullptr;
            return;
        }
        if (caFile.empty()) return;  // nothing is trusted
        int loaded = gnutls_certificate_set_x509_trust_file(m_credentials, caFile.c_str(), GNUTLS_X509_FMT_PEM);
        if (loaded <= 0)
            KLOG_ERROR(kGlooxTlsTag, u"no trusted certificate could be read from %s (%d)",
                       StringHelper::Utf8ToWide(caFile), loaded);
    }
    ~Credentials() {
        if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
    }
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    gnutls_certificate_credentials_t get() const { return m_credentials; }

private:
    gnutls_certificate_credentials_t m_credentials = nullptr;
};

// The credentials of the trust file; loaded again only when another file (or a changed one) is asked.
std::shared_ptr<Credentials> CredentialsFor(const std::string& caFile) {
    static std::mutex mutex;
    static std::string loadedKey;
    static std::shared_ptr<Credentials> loaded;
    // The key ties the path to the state of the file, for example "ca.pem|5:77:1200:1700000000.0"
    // for device 5, inode 77 and 1200 bytes. A file replaced or rewritten gives another key; one
    // that cannot be examined is known by its path alone.
    std::string key = caFile;
    struct stat st {};
    if (!caFile.empty() && ::stat(caFile.c_str(), &st) == 0) {
        key += "|" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
               ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    // Held during the load too, so connections starting together load the file once and the key
    // always matches the credentials beside it.
    std::lock_guard<std::mutex> lock(mutex);
    if (!loaded || key != loadedKey) {
        auto fresh = std::make_shared<Credentials>(caFile);
        if (!fresh->get()) return nullptr;
        // Connections still using the previous credentials hold their own reference, so these are
        // freed when the last such connection lets go.
        loaded = std::move(fresh);
        loadedKey = key;
    }
    return loaded;
}

// The subject's name, or the issuer's when `issuer` is set; empty when GnuTLS cannot give it.
// GnuTLS allocates the text, so it is copied and then freed here.
std::string DistinguishedName(gnutls_x509_crt_t cert, bool issuer) {
    gnutls_datum_t dn{};
    int rc = issuer ? gnutls_x509_crt_get_issuer_dn2(cert, &dn) : gnutls_x509_crt_get_dn2(cert, &dn);
    if (rc < 0) return std::string();
    std::string text(reinterpret_cast<const char*>(dn.data), dn.size);
    gnutls_free(dn.data);
    return text;
}

// m_session is null until init succeeds and again after cleanup, and the methods test it for that.
// m_secure turns true once the handshake has completed.
class GlooxTls : public gloox::TLSBase {
public:
    GlooxTls(gloox::TLSHandler* handler, const std::string& serverName) : gloox::TLSBase(handler, serverName) {}
    ~GlooxTls() override { cleanup(); }

    // The arguments are ignored, as the trust file comes from GetTlsTrust(). A second call keeps
    // the running session and returns true.
    bool init(const std::string& = gloox::EmptyString, const std::string& = gloox::EmptyString,
              const gloox::StringList& = gloox::StringList()) override {
        if (m_session) return true;
        m_credentials = CredentialsFor(GetTlsTrust().caFile);
        if (!m_credentials) return false;
        if (gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_NONBLOCK) != GNUTLS_E_SUCCESS) {
            m_session = nullptr;
            return false;
        }
        gnutls_set_default_priority(m_session);
        // The session keeps a bare pointer to the credentials, so m_credentials must hold them for
        // as long as the session lives.
        gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials->get());
        // Tells the server which name is wanted, so that one serving several names can choose the
        // matching certificate. The check of that certificate is made in DescribePeer.
        gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, m_server.data(), m_server.size());
        // The callbacks get this object's address back as `self`, so the session must end before
        // the object does; the destructor sees to that through cleanup.
        gnutls_transport_set_ptr(m_session, this);
        gnutls_transport_set_push_function(m_session, &Push);
        gnutls_transport_set_pull_function(m_session, &Pull);
        gnutls_transport_set_pull_timeout_function(m_session, &Ready);  // else GnuTLS polls `this` as a socket
        m_valid = true;
        return true;
    }

    // Until the handshake has completed, a call just drives the handshake on, and its result is
    // that of handshake().
    bool encrypt(const std::string& data) override {
        if (!m_session) return false;
        if (!m_secure) return handshake();  // nothing is sent in the clear once TLS has begun
        std::size_t sent = 0;
        int retries = 0;
        while (sent < data.size() && m_session) {
            // One call sends at most one record, hence the loop: with records of up to 16384
            // bytes, 40000 bytes go out as 16384, 16384 and 7232.
            ssize_t n = gnutls_record_send(m_session, data.data() + sent, data.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if ((n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) && ++retries < kSendRetries) {
                continue;
            } else {
                KLOG_ERROR(kGlooxTlsTag, u"TLS send failed: %s",
                           StringHelper::Utf8ToWide(gnutls_strerror(static_cast<int>(n))));
                return false;
            }
        }
        return true;
    }

    // Reports the whole input as consumed whenever a session exists, since bytes that do not yet
    // make a full record stay in m_in for the next call.
    int decrypt(const std::string& data) override {
        if (!m_session) return 0;
        m_in.append(data);
        // handshake() returning true may just mean that it waits for more, so m_secure is tested
        // as well. When it completes here, the code goes on to read, because the same bytes may
        // already hold application data.
        if (!m_secure && (!handshake() || !m_secure)) return static_cast<int>(data.size());
        // Every complete record goes up; a callback may end the connection, and with it this session.
        while (m_session) {
            ssize_t n = gnutls_record_recv(m_session, m_buffer, sizeof m_buffer);
            if (n > 0) {
                m_handler->handleDecryptedData(this, std::string(m_buffer, static_cast<std::size_t>(n)));
            } else if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
                // also after a message of the TLS layer itself (a session ticket): go on while bytes wait
                if (m_in.size() == m_inPos) break;
            } else if (n == 0) {
                break;  // the peer's close comes as the end of the connection
            } else if (gnutls_error_is_fatal(static_cast<int>(n))) {
                // a broken TLS stream ends the connection as a failed handshake does
                KLOG_ERROR(kGlooxTlsTag, u"TLS receive failed: %s",
                           StringHelper::Utf8ToWide(gnutls_strerror(static_cast<int>(n))));
                m_handler->handleHandshakeResult(this, false, m_certInfo);
                break;
            }
        }
        return static_cast<int>(data.size());
    }

    // True means that the handshake has not failed, not that it is finished. It may be called
    // without init, which it then runs itself.
    bool handshake() override {
        if (!m_handler || (!m_session && !init())) return false;
        int rc = gnutls_handshake(m_session);
        if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) return true;
        if (rc < 0 && gnutls_error_is_fatal(rc)) {
            KLOG_ERROR(kGlooxTlsTag, u"TLS handshake with %s failed: %s", StringHelper::Utf8ToWide(m_server),
                       StringHelper::Utf8ToWide(gnutls_strerror(rc)));
            m_valid = false;
            m_handler->handleHandshakeResult(this, false, m_certInfo);
            return false;
        }
        if (rc < 0) return true;  // a warning: the handshake goes on with the next data
        // Set before the handler is told, so that the handler can send through encrypt from within
        // its callback. The certificate details must be ready by then too.
        m_secure = true;
        DescribePeer();
        // Success here means that the TLS handshake completed; a certificate that did not pass is
        // reported through the status in m_certInfo.
        m_handler->handleHandshakeResult(this, true, m_certInfo);
        return true;
    }

    // May be called repeatedly, and leaves the object ready for another init.
    void cleanup() override {
        // The session goes before the credentials it points to are released.
        if (m_session) gnutls_deinit(m_session);
        m_session = nullptr;
        m_credentials.reset();
        m_in.clear();
        m_inPos = 0;
        m_secure = false;
        m_valid = false;
        m_certInfo = gloox::CertInfo();
    }

    // SCRAM's channel binding: "tls-unique", which TLS 1.3 no longer has.
    bool hasChannelBinding() const override {
        return m_secure && m_session && gnutls_protocol_get_version(m_session) != GNUTLS_TLS1_3;
    }
    // Empty when there is no binding to offer.
    const std::string channelBinding() const override {
        gnutls_datum_t cb{};
        if (!hasChannelBinding() || gnutls_session_channel_binding(m_session, GNUTLS_CB_TLS_UNIQUE, &cb) < 0) {
            return std::string();
        }
        std::string binding(reinterpret_cast<const char*>(cb.data), cb.size);
        gnutls_free(cb.data);
        return binding;
    }

    // The trust comes from the process's TLS trust; client certificates are not used.
    void setCACerts(const gloox::StringList&) override {}
    void setClientCert(const std::string&, const std::string&) override {}

private:
    // Hands on the whole block and reports it as sent, so GnuTLS never sees a partial write.
    static ssize_t Push(gnutls_transport_ptr_t self, const void* data, size_t size) {
        auto* tls = static_cast<GlooxTls*>(self);
        if (tls->m_handler) tls->m_handler->handleEncryptedData(tls, std::string(static_cast<const char*>(data), size));
        return static_cast<ssize_t>(size);
    }
    // Gives GnuTLS the next unread bytes. With 100 bytes waiting, requests for 5 and then 95 move
    // m_inPos to 5 and to 100; the next request finds nothing, empties the string and reports
    // EAGAIN, which GnuTLS returns as GNUTLS_E_AGAIN instead of a broken connection.
    static ssize_t Pull(gnutls_transport_ptr_t self, void* data, size_t size) {
        auto* tls = static_cast<GlooxTls*>(self);
        std::size_t available = tls->m_in.size() - tls->m_inPos;
        if (available == 0) {
            tls->m_in.clear();
            tls->m_inPos = 0;
            gnutls_transport_set_errno(tls->m_session, EAGAIN);
            return -1;
        }
        std::size_t n = std::min(size, available);
        tls->m_in.copy(static_cast<char*>(data), n, tls->m_inPos);
        tls->m_inPos += n;
        return static_cast<ssize_t>(n);
    }

    // Whether received bytes wait; it never waits for more, as the connection's loop does that.
    static int Ready(gnutls_transport_ptr_t self, unsigned int) {
        auto* tls = static_cast<GlooxTls*>(self);
        return tls->m_in.size() > tls->m_inPos ? 1 : 0;
    }

    // What gloox's client checks before it goes on: the certificate's status for the server name.
    void DescribePeer() {
        gloox::CertInfo info;
        info.status = gloox::CertOk;
        unsigned int status = 0;
        // A negative result means that the check itself could not be made. It must count as
        // invalid, since `status` may then still be 0 and would look like a good certificate.
        if (gnutls_certificate_verify_peers3(m_session, m_server.c_str(), &status) < 0) {
            info.status |= gloox::CertInvalid;
        }
        // Several bits may be set together: invalid plus expired becomes CertInvalid |
        // CertExpired, and `chain` is then false.
        if (status & (GNUTLS_CERT_INVALID | GNUTLS_CERT_INSECURE_ALGORITHM)) info.status |= gloox::CertInvalid;
        if (status & GNUTLS_CERT_SIGNER_NOT_FOUND) info.status |= gloox::CertSignerUnknown;
        if (status & GNUTLS_CERT_REVOKED) info.status |= gloox::CertRevoked;
        if (status & GNUTLS_CERT_SIGNER_NOT_CA) info.status |= gloox::CertSignerNotCa;
        if (status & GNUTLS_CERT_EXPIRED) info.status |= gloox::CertExpired;
        if (status & GNUTLS_CERT_NOT_ACTIVATED) info.status |= gloox::CertNotActive;
        if (status & GNUTLS_CERT_UNEXPECTED_OWNER) info.status |= gloox::CertWrongPeer;
        info.chain = info.status == gloox::CertOk;

        unsigned int count = 0;
        const gnutls_datum_t* peers = gnutls_certificate_get_peers(m_session, &count);
        gnutls_x509_crt_t cert = nullptr;
        if (peers && count > 0 && gnutls_x509_crt_init(&cert) == GNUTLS_E_SUCCESS) {
            // The first certificate in the list is the server's own; the names and dates describe
            // that one.
            if (gnutls_x509_crt_import(cert, &peers[0], GNUTLS_X509_FMT_DER) == GNUTLS_E_SUCCESS) {
                info.issuer = DistinguishedName(cert, true);
                info.server = DistinguishedName(cert, false);
                info.date_from = static_cast<int>(gnutls_x509_crt_get_activation_time(cert));
                info.date_to = static_cast<int>(gnutls_x509_crt_get_expiration_time(cert));
            }
            gnutls_x509_crt_deinit(cert);
        } else {
            info.status |= gloox::CertInvalid;
            info.chain = false;
        }
        // GnuTLS returns null for an algorithm it has no name for, and a std::string must not be
        // built from null.
        auto name = [](const char* n) { return n ? std::string(n) : std::string(); };
        info.protocol = name(gnutls_protocol_get_name(gnutls_protocol_get_version(m_session)));
        info.cipher = name(gnutls_cipher_get_name(gnutls_cipher_get(m_session)));
        info.mac = name(gnutls_mac_get_name(gnutls_mac_get(m_session)));
        m_certInfo = info;
    }

    gnutls_session_t m_session = nullptr;
    std::shared_ptr<Credentials> m_credentials;
    std::string m_in;  // received and not yet read by GnuTLS, from m_inPos on
    // Never beyond m_in.size(). Reading moves this position instead of erasing the front of the
    // string each time.
    std::size_t m_inPos = 0;
    // As large as the plaintext of a full TLS record, so one receive call can take a whole record.
    char m_buffer[16384];
};

}  // namespace

// The new object has no session yet; init or the first handshake creates it.
gloox::TLSBase* CreateGlooxTls(gloox::TLSHandler* handler, const std::string& serverName) {
    return new GlooxTls(handler, serverName);
}

}  // namespace parvim
