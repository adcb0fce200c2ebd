#pragma once
// Optional receiver of a long archive operation's progress. It is called during the operation, from
// the engine's callbacks (which may run on the engine's worker threads); OnCheckBreak returning true
// cancels the operation, which then fails.
#include <cstdint>

#include "base/CString.h"

namespace SevenZip {

class ProgressCallback {
public:
    virtual ~ProgressCallback() = default;
    virtual void OnStartWithTotal(const CString& path, std::uint64_t totalBytes) {}
    virtual void OnProgress(const CString& path, std::uint64_t bytesCompleted) {}
    virtual void OnDone(const CString& path) {}
    virtual void OnFileDone(const CString& archivePath, const CString& filePath, std::uint64_t bytes) {}
    virtual bool OnCheckBreak() { return false; }
};

}  // namespace SevenZip
