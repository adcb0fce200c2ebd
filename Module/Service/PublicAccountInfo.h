#pragma once
// One public account of the company (news channel, service desk, customer service) that users follow
// and write to: a plain value, copied freely. The protocol module fills it from the service's
// publicAccount elements; the controller adds the spellings of the name.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "base/CString.h"

struct PublicAccountInfo {
    CString jid;  // "<account id>@dururodi.<domain>": the key of the record everywhere
    CString name;
    CString icon;  // the avatar's location on the file service
    CString description;
    CString type;  // "system" for the accounts everybody sees
    CString tenementId;
    int isInteractive = 0;      // 1 unless the service says exactly "false"
    int isPresenceEnabled = 0;  // 1 unless the service says exactly "false"
    int subscribeEnabled = 0;   // 1 for "true" in any case, else 0
    Poco::LocalDateTime creationDate;
    Poco::LocalDateTime modificationDate;
    std::vector<CString> admins;             // bare JIDs
    std::vector<CString> supportAssociates;  // bare JIDs of the customer-service agents
    std::vector<CString> nameSpellings;      // full pinyin of the name
    std::vector<CString> nameInitials;       // pinyin initials of the name
    CString callNum;

    // JIDs compare exactly, case included.
    bool IsAdmin(const CString& jid) const;
    bool IsSupportAssociate(const CString& jid) const;
    // Erase the first equal element; nothing when absent.
    void RemoveAdmin(const CString& jid);
    void RemoveSupportAssociate(const CString& jid);
};

// The order in which lists of accounts are handed out: by the first initials of the name (SortKeyLess;
// none counts as empty). Sort with std::stable_sort so that equal ones keep their order.
bool PublicAccountInfoLess(const PublicAccountInfo& a, const PublicAccountInfo& b);
