#pragma once
// The working records of the older HTTP transfer engine: the state of one HTTP request, and the
// progress the engine and the older local HTTP server keep per transfer. Plain values; the engine
// decides what the two handles point to and who frees them.
#include <cstdint>
#include <string>

#include "base/CString.h"

struct HttpTransferJob {
    explicit HttpTransferJob(const CString& url = CString()) : Url(url) {}

    void* Handle = nullptr;
    void* Stream = nullptr;
    std::int64_t Offset = 0;  // the range start
    std::int64_t Done = 0;
    CString Url;
    std::string Body;  // the response body as received
};

struct TransferProgressInfo {
    static constexpr int kUpload = 2;

    CString Id;  // the transfer's key
    CString Note;
    std::int64_t StartOffset = 0;
    std::int64_t Offset = 0;
    std::int64_t Total = 0;
    int Status = 0;
    int Kind = 0;
    HttpTransferJob* Job = nullptr;  // not owned
};
