#pragma once
// The user's personal contacts in memory: read from LocalContacts.db after a login, replaced as a whole
// when the server pushes a new archive (downloaded from the file service, unpacked and parsed off the
// user-interface thread), looked up and searched. User-interface thread only.
#include <vector>

#include "Module/LocalContacts/ILocalContactsProto.h"
#include "Module/LocalContacts/LocalContact.h"
#include "base/AsyContext.h"
#include "base/Signal.h"

class ILocalContactsCtrl {
public:
    using ReplyFn = ILocalContactsProto::ReplyFn;

    Signal<> ContactsLoadedSignal;  // the stored contacts are in memory (after a login)
    Signal<> SyncStartedSignal;     // a pushed archive is being fetched
    Signal<> SyncEndedSignal;       // it ended, replaced the contacts or not

    virtual void GetContacts(std::vector<LocalContact>& out) = 0;
    // The first contact of that id (exact), or null; valid until the contacts next change.
    virtual const LocalContact* FindContactById(const CString& id) = 0;
    // Asks the server for a synchronisation (LocalContactsSyncResult).
    virtual void RefreshContacts(ReplyFn done, AsyContext* context) = 0;
    // Appends a copy of every contact, in order, with a field selected by query.Flags that contains
    // query.Text, letter case aside; Flags 0 finds nothing.
    virtual void SearchContacts(const LocalContactsQuery& query, std::vector<LocalContact>& out) = 0;
    // The first contact whose number equals the text exactly, or null.
    virtual const LocalContact* FindContactByNumber(const CString& number) = 0;

protected:
    virtual ~ILocalContactsCtrl() = default;
};
