#pragma once
// lang.db: the texts of the server's language packs and the versions of the packs they came from.
//
// Every operation returns at once; its work runs on the stores' thread (3) and answers once on the
// calling thread: completion(context, result) when the completion is set, then `context` is deleted.
// Codes 0 success, -1 failure. Inputs reach SQL as bound parameters only; several-row writes are all
// or nothing.
#include <vector>

#include "Module/Lang/LangRecords.h"
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

class ILangStorage {
public:
    struct Result {
        int code = -1;
    };
    template <class Row>
    struct RowsResult {
        int code = -1;
        std::vector<Row> rows;
    };
    using LangsResult = RowsResult<LangEntry>;
    using VersionsResult = RowsResult<LangVersionEntry>;
    template <class R>
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, R*)>;
    using Done = Callback<Result>;

    virtual void GetLangs(Callback<LangsResult> done, AsyContext* context) = 0;
    virtual void SetLangs(std::vector<LangEntry> rows, Done done, AsyContext* context) = 0;
    virtual void ClearLangs(Done done, AsyContext* context) = 0;
    virtual void GetVersions(Callback<VersionsResult> done, AsyContext* context) = 0;
    virtual void SetVersions(std::vector<LangVersionEntry> rows, Done done, AsyContext* context) = 0;
    virtual void ClearVersions(Done done, AsyContext* context) = 0;

protected:
    virtual ~ILangStorage() = default;
};
