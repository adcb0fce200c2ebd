#pragma once
// The working records of the older HTTP transfer engine: the outcome of one transfer (its job), and the
// progress the engine and the older local HTTP server keep per transfer. Plain values.
#include <cstdint>
#include <string>

#include "base/CString.h"

struct HttpTransferJob {
    // Code values.
    static constexpr int kNotSet = 0;
    static constexpr int kCopied = 1;      // every byte was copied
    static constexpr int kCancelled = 2;
    static constexpr int kSourceEnded = 3;  // the source ended before its length
    static constexpr int kNetwork = 4;      // network or HTTP library error; also every failed transfer at its end
    static constexpr int kLocalFile = 6;
    static constexpr int kOther = 7;

    explicit HttpTransferJob(const CString& url = CString()) : Url(url) {}

    int Code = kNotSet;
    int CancelReason = 0;
    int HttpStatus = 0;
    std::int64_t Offset = 0;  // the range start
    std::uint64_t CurrentSize = 0;
    std::uint64_t TotalSize = 0;
    CString Url;
    CString Info;      // what went wrong, or the reason phrase of a download's answer
    std::string Body;  // the answer's body: uploads and downloads into memory
};

struct TransferProgressInfo {
    static constexpr int kDownload = 1;
    static constexpr int kUpload = 2;

    CString Id;  // the transfer's key
    CString Note;
    std::uint64_t StartOffset = 0;
    std::uint64_t Offset = 0;  // the start plus the bytes copied
    std::uint64_t Total = 0;
    std::uint32_t Speed = 0;   // bytes per second at the last progress report
    int Kind = 0;              // kDownload or kUpload
    HttpTransferJob* Job = nullptr;  // not owned
};
