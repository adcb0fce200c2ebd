#pragma once
// The digest by which both file stacks name a file's content: SHA-256 over the file's 20-byte SHA-1
// followed by its 16-byte MD5, as 64 lower-case hex digits. The file is read once, in 1 MiB blocks, each
// block going to both SHA-1 and MD5. An empty file has a digest too.
#include <atomic>
#include <cstdint>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class ITrdDispatch;
namespace XQ {
class WinFile;
}

class FileDigestNew {
public:
    static constexpr unsigned kBlockSize = 1048576;

    enum class Failure { None, EmptyPath, Open, Size, Read, Shrunk, Hash, Cancelled };
    struct Outcome {
        Failure failure = Failure::None;
        std::uint32_t systemError = 0;  // of the failed open, size query or read
        CString digest;                 // 64 characters when there is no failure, else empty
    };

    // Computes on the calling thread. The size read at the start is what gets digested: a file that
    // comes up shorter while it is read ends with Shrunk. `cancel`, when given, is looked at before each
    // block and after the last one; once non-zero the computation ends with Cancelled.
    static Outcome Compute(const CString& path, const std::atomic<int>* cancel = nullptr);
    // The same over a file just opened for reading.
    static Outcome Compute(XQ::WinFile& file, const std::atomic<int>* cancel);

    struct Result {
        int code = -1;  // 0 success, -1 failure
        CString digest;
    };
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, Result*)>;

    explicit FileDigestNew(ITrdDispatch* dispatcher) : m_dispatcher(dispatcher) {}

    // Computes on a temporary thread; `completion` runs once on the calling thread with `context` and the
    // result (valid during the call), then `context` is deleted. A task the dispatcher refuses is
    // reported at once as a failure; one it drops unrun deletes `context` unanswered.
    void GetDigest(const CString& path, Callback completion, AsyContext* context);

private:
    ITrdDispatch* m_dispatcher;
};
