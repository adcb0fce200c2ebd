#pragma once
// The four addresses of a message or chat file, and the rules that turn them into the conversation id
// and the direction. Chat rooms and public accounts are told by the service words in their bare JIDs.
#include "base/CString.h"
#include "common/Utility/VizHelper.h"

struct FileSessionInfo {
    FullJid From;
    FullJid FromAs;  // the chat room or public account the sender speaks for
    FullJid To;
    FullJid ToAs;  // the public account or chat room the receiver is reached through

    FileSessionInfo() = default;
    FileSessionInfo(const FullJid& from, const FullJid& to) : From(from), To(to) {}
    FileSessionInfo(const FullJid& from, const FullJid& fromAs, const FullJid& to, const FullJid& toAs)
        : From(from), FromAs(fromAs), To(to), ToAs(toAs) {}

    // 1 received or 2 sent, seen from ownBareJid. Between the user's own clients a message is sent when
    // it speaks for a room or comes from this desktop client ("kx").
    int GetDirection(const CString& ownBareJid) const;
    // The room JID; for a consultation the account's bare JID + "~" + the asker's bare JID; else the
    // partner's bare JID.
    CString GetSessionId(const CString& ownBareJid) const;

    bool operator==(const FileSessionInfo& o) const {
        return From == o.From && FromAs == o.FromAs && To == o.To && ToAs == o.ToAs;
    }
};
