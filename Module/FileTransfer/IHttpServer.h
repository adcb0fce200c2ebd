#pragma once
// The older file stack's local-network file server: the online-file handlers publish a file under an id,
// send its URL ("<base URL>tempfile/<id>") to the peer, and follow each fetch through the signals; every
// fetch has a transfer id of its own. Only published ids are served; an id is a GUID text, unguessable,
// and stays served only while its offer lives. User-interface thread only; the signals come on it.
#include <cstdint>
#include <vector>

#include "Module/FileTransfer/HttpTransferJob.h"
#include "Module/FileTransfer/ServerFile.h"
#include "base/CString.h"
#include "base/Signal.h"

// What is published: the local file, two texts kept with it, its size.
struct PublishedEndpoint {
    CString LocalPath;
    CString Text1;
    CString Text2;
    std::int64_t Size = 0;
};

class IHttpServer {
public:
    // Result codes of a fetch.
    static constexpr int kServed = 1;
    static constexpr int kStopped = 2;     // cancelled here, or the peer stopped
    static constexpr int kHttpError = 3;
    static constexpr int kOtherError = 4;  // the local file could not be read to the end

    // (transfer id, file id, transferred, total, bytes per second)
    Signal<const CString*, const CString*, std::uint64_t, std::uint64_t, std::uint32_t> Progress;
    // (transfer id, file id)
    Signal<const CString*, const CString*> Began;
    // (transfer id, file id, code, cancel reason, transferred, info)
    Signal<const CString*, const CString*, int, int, std::uint64_t, const CString*> Ended;

    // Gives the file an id (a new GUID text when it has none) and a name (the path's when it has none),
    // sets its Url (`baseUrl`, or the first base URL when empty, + "tempfile/" + id), Size and Date,
    // and serves the endpoint's file under the id.
    virtual void Publish(const PublishedEndpoint& endpoint, OnlineFile& file, const CString& baseUrl) = 0;
    // Serves the id no more; its running fetches stop after their current block.
    virtual void Unpublish(const CString& id) = 0;
    // Stops the id's running fetches (code 2 with `reason`).
    virtual void CancelServing(const CString& id, int reason) = 0;
    virtual CString GetStoredText() = 0;
    // "http://" + IPv4 address + ":" + port + "/", one per local address; empty while stopped.
    virtual std::vector<CString> GetBaseUrls() = 0;
    // 1 and the progress of a running fetch of the id (Id: its transfer id), else 0.
    virtual int FindServed(const CString& id, TransferProgressInfo& out) = 0;
    virtual CString MakeFileUrl(const CString& baseUrl, const CString& id) = 0;

protected:
    virtual ~IHttpServer() = default;
};
