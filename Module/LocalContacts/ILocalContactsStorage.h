#pragma once
// LocalContacts.db: the personal contacts of the signed-in account.
//
// Every operation returns at once; its work runs on the stores' thread (3) and answers once on the calling
// thread: completion(context, result) when the completion is set, then `context` is deleted. Results begin
// with their code: 0 success, -1 failure. Requests run in the order they were made; values reach SQL as
// bound parameters only.
#include <vector>

#include "Module/LocalContacts/LocalContact.h"
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

class ILocalContactsStorage {
public:
    struct Result {
        int code = -1;
    };
    struct ContactsResult {
        int code = -1;
        std::vector<LocalContact> contacts;
    };
    template <class R>
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, R*)>;

    virtual int Get(Callback<ContactsResult> done, AsyContext* context) = 0;
    // Writes every contact over the row of its id, in one transaction.
    virtual int Set(std::vector<LocalContact> contacts, Callback<Result> done, AsyContext* context) = 0;
    virtual int Clear(Callback<Result> done, AsyContext* context) = 0;

protected:
    virtual ~ILocalContactsStorage() = default;
};
