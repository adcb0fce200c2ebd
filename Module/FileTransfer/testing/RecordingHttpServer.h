#pragma once
// An IHttpServer that serves nothing: it records what is published and unpublished, gives the base
// URLs the test sets, and emits its signals when the test says a fetch began, moved or ended.
//
//   RegisterModuleOf<IHttpServer, RecordingHttpServer>();
#include <map>
#include <vector>

#include "Module/FileTransfer/IHttpServer.h"
#include "Module/Service/IModule.h"

class RecordingHttpServer : public IHttpServer, public ModuleImpl<RecordingHttpServer> {
public:
    std::vector<CString> bases = {u"http://10.0.0.5:4000/"};
    std::map<CString, PublishedEndpoint> published;
    std::vector<CString> unpublished;
    std::vector<CString> cancelled;

    void Publish(const PublishedEndpoint& endpoint, OnlineFile& file, const CString& baseUrl) override {
        file.Url = MakeFileUrl(baseUrl.IsEmpty() && !bases.empty() ? bases.front() : baseUrl, file.FileId);
        file.Size = endpoint.Size;
        published[file.FileId] = endpoint;
    }
    void Unpublish(const CString& id) override {
        published.erase(id);
        unpublished.push_back(id);
    }
    void CancelServing(const CString& id, int) override { cancelled.push_back(id); }
    CString GetStoredText() override { return CString(); }
    std::vector<CString> GetBaseUrls() override { return bases; }
    int FindServed(const CString&, TransferProgressInfo&) override { return 0; }
    CString MakeFileUrl(const CString& baseUrl, const CString& id) override { return baseUrl + u"tempfile/" + id; }

    // A peer's fetch of `id`: begun, then ended with `code` after `bytes`.
    void Fetch(const CString& id, int code, std::uint64_t bytes) {
        const CString transfer = u"fetch-" + id;
        Began.Emit(&transfer, &id);
        Progress.Emit(&transfer, &id, bytes / 2, bytes, 100);
        const CString info;
        Ended.Emit(&transfer, &id, code, 0, bytes, &info);
    }
};
