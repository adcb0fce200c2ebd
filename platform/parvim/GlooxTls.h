#pragma once
// TLS of the gloox backend (used by GlooxParvim.cpp only), over GnuTLS.
//
// gloox's own TLS layer loads the system's trust store again whenever a connection ends and never
// frees the last copy (some 3.5 MB per session). This one loads the trusted certificates of the
// process's TLS trust (base/TlsTrust.h) once per trust file and shares them between connections; each
// connection keeps only its GnuTLS session. The server's certificate is checked for the server name
// given here, and the outcome reaches the client as gloox's CertInfo.
#include <gloox/tlsbase.h>

#include <string>

namespace parvim {

// A TLS layer for one connection that reports to `handler`; the caller owns it (gloox's client does,
// once given it with setEncryptionImpl).
gloox::TLSBase* CreateGlooxTls(gloox::TLSHandler* handler, const std::string& serverName);

}  // namespace parvim
