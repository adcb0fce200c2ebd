#include "Module/FileTransfer/FileDigest.h"

#include "Module/File/Component/FileDigestNew.h"
#include "Module/Service/DispatchTask.h"
#include "base/Logger.h"

namespace {
constexpr const char* kFileDigestTag = "FileDigest";
}

CString FileDigest::GetFileDigest(const CString& path, const std::atomic<int>* cancel) {
    using Failure = FileDigestNew::Failure;
    FileDigestNew::Outcome outcome = FileDigestNew::Compute(path, cancel);
    switch (outcome.failure) {
        case Failure::None:
        case Failure::Cancelled: break;
        case Failure::EmptyPath:
        case Failure::Hash: KLOG_ERROR(kFileDigestTag, u"GetFileDigest fail.file:%s", path); break;
        case Failure::Open:
            KLOG_ERROR(kFileDigestTag, u"GetFileDigest fail.file:%s error code:%d", path, outcome.systemError);
            break;
        case Failure::Size: KLOG_ERROR(kFileDigestTag, u"Get file length  fail %d", outcome.systemError); break;
        case Failure::Read:
        case Failure::Shrunk: KLOG_ERROR(kFileDigestTag, u"read file failed:%d", outcome.systemError); break;
    }
    return outcome.digest;
}

void FileDigest::GetFileDigestAsync(const CString& key, const CString& path, CallbackMap::Callback completion,
                                    AsyContext* context) {
    std::shared_ptr<Running> entry;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::shared_ptr<Running>& slot = m_running[key];
        if (!slot) slot = std::make_shared<Running>();
        entry = slot;
    }
    if (!m_callers.AddStr(key, context, completion)) delete context;  // a caller of this key is waiting

    if (DispatchTask(m_dispatcher, LogicalThread::Temporary, std::make_unique<DigestContext>(key, path, entry),
                     [this](DigestContext& c) { DigestWork(c); }, LogicalThread::UI,
                     [this](DigestContext& c) { DigestDone(c); })) {
        return;
    }
    KLOG_ERROR(kFileDigestTag, u"GetFileDigest fail.file:%s", path);
    DigestContext refused(key, path, std::move(entry));
    DigestDone(refused);  // answered as a failure
}

int FileDigest::Cancel(const CString& key, int reason) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_running.find(key);
    if (it == m_running.end()) return 0;
    it->second->reason = reason;
    it->second->cancelled.store(1, std::memory_order_release);
    return 1;
}

void FileDigest::DigestWork(DigestContext& c) {
    DigestContext* ctx = &c;
    // The entry came with the task, so the table is not searched while the user-interface thread
    // changes it; a computation whose key was answered meanwhile still runs, but answers no one.
    ctx->m_digest = GetFileDigest(ctx->m_path, &ctx->m_entry->cancelled);
    std::lock_guard<std::mutex> lock(m_lock);
    ctx->m_cancelled = ctx->m_entry->cancelled.load();
    ctx->m_reason = ctx->m_entry->reason;
}

void FileDigest::DigestDone(DigestContext& c) {
    DigestContext* ctx = &c;
    DigestResult result;
    if (!ctx->m_digest.IsEmpty()) {
        result.code = 0;
        result.digest = ctx->m_digest;
    } else {
        result.cancelled = ctx->m_cancelled;
        result.reason = ctx->m_reason;
    }
    bool current = false;
    {
        // Out of the table before the caller hears, so that a caller who asks again under the same key
        // starts a fresh computation, not one already cancelled.
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_running.find(ctx->m_key);
        current = it != m_running.end() && it->second == ctx->m_entry;
        if (current) m_running.erase(it);
    }
    // A computation whose key was already answered must not answer whoever asked under it since.
    if (current) m_callers.TakeStr(ctx->m_key, &result);
}
