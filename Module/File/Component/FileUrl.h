#pragma once
// Asks the file service how much of an upload it already holds, so that an interrupted upload sends
// only the rest: a POST with an empty body to the upload URL with "action=getUploadedBytes", answered
// {"uploadedBytes": n}. The offset is 64-bit (files beyond 4 GiB resume too).
#include <cstdint>
#include <string>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class ITrdDispatch;

class FileUrl {
public:
    static constexpr int kTimeoutMs = 5000;

    struct Result {
        int code = -1;  // 0: the service answered 200 with a readable offset
        std::int64_t offset = 0;
    };
    // (caller's context, result valid during the call)
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, const Result*)>;

    explicit FileUrl(ITrdDispatch* dispatcher) : m_dispatcher(dispatcher) {}

    // Asks on a temporary thread; `completion` runs once on the calling thread with `context`, then the
    // context is deleted. A task the dispatcher refuses is reported at once as a failure; one it drops
    // unrun deletes `context` unanswered.
    void RequireOffset(const CString& uploadUrl, Callback completion, AsyContext* context);

    // The service's answer: a JSON object whose "uploadedBytes" is a whole number within 63 bits (an
    // object without the member reads as 0). False for anything else. Nothing throws.
    static bool ReadOffset(const std::string& body, std::int64_t& offset);

private:
    static void RequireWork(const CString& url, Result& result);

    ITrdDispatch* m_dispatcher;
};
