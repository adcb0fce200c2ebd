#pragma once
// Avatar.db: the picture URL of every id the client knows, kept so that the URLs of the last run are
// there again at the next login.
//
// Every operation returns at once; its work runs on the avatar store's thread (9) and answers once on
// the calling thread: completion(context, result) when the completion is set, then `context` is
// deleted. The result's code is 0 for success, -1 for failure (the store not open, an SQLite error, a
// refused task). The return value is the task id; 0 when the dispatcher refused the task (the answer -1
// has been given already). Inputs are copied before the call returns and reach SQL as bound parameters
// only; the several-row writes are all or nothing.
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

// One stored row: an id and its picture URL.
struct AvatarUrl {
    CString Id;
    CString Url;
};

class IAvatarStorage {
public:
    struct Result {
        int code = -1;
    };
    struct UrlsResult {
        int code = -1;
        std::vector<AvatarUrl> rows;  // in row order
    };
    template <class R>
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, R*)>;
    using Done = Callback<Result>;

    // Every stored row.
    virtual int Get(Callback<UrlsResult> done, AsyContext* context) = 0;
    // Writes each pair over the row of its id (of two with one id the later stays).
    virtual int Set(std::vector<AvatarUrl> rows, Done done, AsyContext* context) = 0;
    // Deletes the rows of those ids.
    virtual int Del(std::vector<CString> ids, Done done, AsyContext* context) = 0;

protected:
    virtual ~IAvatarStorage() = default;
};
