#pragma once
// emoticon.db: the version texts of the package list and of the collected emoticons, the server's
// package rows and the collected emoticons, kept between runs.
//
// Every operation returns at once; its work runs on the stores' thread (3) and answers once on the
// calling thread: completion(context, result) when the completion is set, then `context` is deleted.
// The result's code is 0 for success, -1 for failure (the store not open, an SQLite error, a refused
// task). Inputs are copied before the call returns and reach SQL as bound parameters only; several-row
// writes are all or nothing. Rows come back in the order SQLite returns them.
#include <vector>

#include "Module/Emoticon/EmoticonRecords.h"
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

class IEmoticonStorage {
public:
    struct Result {
        int code = -1;
    };
    template <class Row>
    struct RowsResult {
        int code = -1;
        std::vector<Row> rows;
    };
    using VersionsResult = RowsResult<EmoticonVersionEntry>;
    using PackagesResult = RowsResult<EmoticonPackageInfo>;
    using CollectionsResult = RowsResult<EmoticonCollection>;
    template <class R>
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, R*)>;
    using Done = Callback<Result>;

    virtual void GetVersions(Callback<VersionsResult> done, AsyContext* context) = 0;
    virtual void SetVersions(std::vector<EmoticonVersionEntry> rows, Done done, AsyContext* context) = 0;
    virtual void DelVersions(std::vector<CString> ids, Done done, AsyContext* context) = 0;
    virtual void GetPackages(Callback<PackagesResult> done, AsyContext* context) = 0;
    virtual void SetPackages(std::vector<EmoticonPackageInfo> rows, Done done, AsyContext* context) = 0;
    virtual void DelPackages(std::vector<CString> ids, Done done, AsyContext* context) = 0;
    virtual void GetCollections(Callback<CollectionsResult> done, AsyContext* context) = 0;
    virtual void SetCollections(std::vector<EmoticonCollection> rows, Done done, AsyContext* context) = 0;
    virtual void DelCollections(std::vector<CString> ids, Done done, AsyContext* context) = 0;

protected:
    virtual ~IEmoticonStorage() = default;
};
