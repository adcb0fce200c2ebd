#pragma once
// The file digest of the older file stack (see FileDigestNew for the format), behind the common file
// service: a blocking form, and an asynchronous form keyed by the caller's id that can be cancelled.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/CallbackMap.h"

class ITrdDispatch;

// What the asynchronous form hands to its caller.
struct DigestResult {
    int code = -1;      // 0 success, -1 failure
    int cancelled = 0;  // non-zero when the computation was cancelled
    int reason = 0;     // the reason given to Cancel
    CString digest;     // empty on failure
};

class FileDigest {
public:
    // One computation under a key, shared by every computation started under that key while it runs.
    struct Running {
        std::atomic<int> cancelled{0};
        int reason = 0;  // under the table's lock
    };

    class DigestContext : public AsyContext {
    public:
        DigestContext(CString key, CString path, std::shared_ptr<Running> entry)
            : m_key(std::move(key)), m_path(std::move(path)), m_entry(std::move(entry)) {}
        CString m_key;
        CString m_path;
        CString m_digest;
        int m_cancelled = 0;
        int m_reason = 0;
        std::shared_ptr<Running> m_entry;  // the table entry this computation was started with
    };

    // The object must outlive the computations it starts.
    explicit FileDigest(ITrdDispatch* dispatcher) : m_dispatcher(dispatcher) {}
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    // On the calling thread; empty on any failure (logged) or once `cancel` is non-zero (not logged).
    static CString GetFileDigest(const CString& path, const std::atomic<int>* cancel);

    // Computes on a temporary thread and answers on the user-interface thread: `completion` gets
    // `context` and a DigestResult, then `context` is deleted. A second call under a key that is still
    // running computes again under the same cancel state, but its context is deleted at once: the
    // first computation of the key to finish answers the first caller, the others no one. Called on the
    // user-interface thread.
    void GetFileDigestAsync(const CString& key, const CString& path, CallbackMap::Callback completion,
                            AsyContext* context);
    // 1 when a computation under the key is running (it stops after its current block and reports
    // cancelled with the reason), 0 otherwise.
    int Cancel(const CString& key, int reason);

private:
    void DigestWork(DigestContext& context);
    void DigestDone(DigestContext& context);

    ITrdDispatch* m_dispatcher;
    CallbackMap m_callers;
    std::mutex m_lock;  // guards m_running and the reasons of its entries
    std::map<CString, std::shared_ptr<Running>> m_running;
};
