#pragma once
// The records of the version check (IProto_Update, ICtrl_Update). Plain values; a "code" is 0 for a usable
// reply and -1 for an error reply, a time-out or a lost connection, and the other fields are to be read
// only when it is 0.
#include <vector>

#include "base/CString.h"

// A version the server offers: from a query reply, an installation reply or a push.
struct VersionAnnouncement {
    CString version;
    CString downloadUrl;
    // The package's SHA-256 as 64 hex digits ("downloadSHA256"); empty when the server names none.
    CString digest;
    CString extControl;  // "force": the update is compulsory
    std::vector<CString> versionLog;  // the release notes, a line each
};

// "queryVersion".
struct VersionQueryResult {
    int code = -1;
    VersionAnnouncement offer;
};

// What the controller knows of versions.
struct VersionInfo {
    CString localVersion;   // "Version" of the string resources
    CString serverVersion;  // the newest the server announced
    CString downloadUrl;
    CString digest;  // of the package at downloadUrl, as offered; empty when none was
    CString extControl;
    std::vector<CString> versionLog;
    CString shownVersion;   // "VersionShow" of the string resources
};

// What ICtrl_Update::QueryVersion answers: the code and the VersionInfo after the reply was applied.
struct VersionQueryReply {
    int code = -1;
    VersionInfo info;
};

// What ICtrl_Update::QueryInstallation answers.
struct InstallationReply {
    int success = 0;  // 1 when the server answered
    int force = 0;    // with success: the server's version differs from ours and the update is compulsory
    int error = 0;    // without success: the configuration request's error code
};
