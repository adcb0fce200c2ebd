#pragma once
// What TLS peers (the XMPP server, HTTPS services) are checked against. One process-wide setting, read
// by every TLS connection when it starts; set at start-up from the configuration, and by tests that
// trust their own server's certificate.
#include <string>

struct TlsTrust {
    // PEM file of the trusted certificates (a CA bundle or a single server certificate).
    std::string caFile = "/etc/ssl/certs/ca-certificates.crt";
    // false accepts any certificate for any host name; every connection then logs a warning.
    bool verify = true;
};

TlsTrust GetTlsTrust();
void SetTlsTrust(const TlsTrust& trust);
