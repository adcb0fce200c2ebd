#pragma once
// One watched person's presence: the show value of each of the person's resources. A resource that went
// offline stays with the value 0.
#include <map>
#include <utility>

#include "base/CString.h"

class UserPresence {
public:
    explicit UserPresence(CString jid) : m_jid(std::move(jid)) {}

    const CString& Jid() const { return m_jid; }
    const std::map<CString, int>& Resources() const { return m_resources; }

    // Some resource is online (non-zero).
    bool IsOnline() const;
    // The desktop resource "kx" is online.
    bool IsOnlineOnPc() const;
    // The mobile resource "KX_Mobile" is online, or else the iOS resource "tn_iOS".
    bool IsOnlineOnMobile() const;
    // The desktop resource "kx" is away.
    bool IsPcAway() const;
    // Absent: inserted (changed); present with the same value: unchanged; with another: updated (changed).
    // A new resource beyond PresenceHelper::kMaxResources is not kept (unchanged).
    bool SetResource(const CString& resource, int value);

private:
    // The resource's value; false when it has none.
    bool ValueOf(const CString& resource, int& value) const;

    CString m_jid;
    std::map<CString, int> m_resources;
};
