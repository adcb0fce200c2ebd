#pragma once
// The two searches the windows offer. The contact search asks the owners of the data in turn (the
// organisation store, the chat rooms, the public accounts, the personal contacts: the stages of the
// request), records which field each hit matched and delivers one ranked list (SortContactResults). The
// chat-history search asks the message controller and ranks by the keyword's position, newest first.
//
// User-interface thread only. Each completion, when set, runs once on this thread with the caller's
// context and the reply (valid during the call); the context is deleted after. A contact search without
// the organisation stage completes before SearchContacts returns.
#include "Module/Search/SearchRecords.h"
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

class ISearchCtrl {
public:
    using ContactsFn = fastdelegate::FastDelegate<void(AsyContext*, SearchContactsReply*)>;
    using ImFn = fastdelegate::FastDelegate<void(AsyContext*, SearchImReply*)>;

    virtual void SearchContacts(const SearchRequest& request, ContactsFn done, AsyContext* context) = 0;
    virtual void SearchIm(const SearchImRequest& request, ImFn done, AsyContext* context) = 0;

protected:
    virtual ~ISearchCtrl() = default;
};
