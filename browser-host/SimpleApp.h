#pragma once
// The engine's settings for Tessiv, given to CefInitialize by the program's start-up: the client's
// identification rule with Tessiv's version, cookies and caches in memory only, the pages of the
// installation's web folder, certificates checked against the installation's trust setting (never waved
// through), and no remote debugging. The page bridge comes from the engine's own absolute folder; no
// helper program is named by a relative path.
#include "base/CString.h"
#include "platform/cef/Cef.h"

namespace tessiv {

class SimpleApp : public CefApp {
public:
    // The settings for the program in `programFolder` (its installation root is the folder above it),
    // reporting `version`; sets the process's TLS trust from the installation's "config/AppConfig.ini".
    static CefSettings Configure(const CString& programFolder, const CString& version);
};

}  // namespace tessiv
