/*
 * Hashes a file with SHA-1 and MD5 in a single pass and condenses the two results into one SHA-256
 * digest. The path form opens the file and passes it to the form that reads it; GetDigest runs the
 * path form on another thread. Each failure leaves early with its own reason, and the hash
 * contexts free themselves.
 */
#include "Module/File/Component/FileDigestNew.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "Module/Service/DispatchTask.h"
#include "base/Sha256.h"
#include "base/WinFile.h"
#include "platform/win32/Thread.h"

namespace {

using Failure = FileDigestNew::Failure;
using Outcome = FileDigestNew::Outcome;

Outcome Failed(Failure failure, std::uint32_t systemError = 0) {
    Outcome outcome;
    outcome.failure = failure;
    outcome.systemError = systemError;
    return outcome;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx StartHash(const EVP_MD* md) {
    MdCtx ctx(EVP_MD_CTX_new());
    // A null result covers both a failed allocation and a failed start, so the caller needs one
    // test.
    if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) ctx.reset();
    return ctx;
}

}  // namespace

Outcome FileDigestNew::Compute(const CString& path, const std::atomic<int>* cancel) {
    if (path.IsEmpty()) return Failed(Failure::EmptyPath);
    XQ::WinFile file;
    // Writers are shut out while the file is open. The error code is read before `file` is
    // destroyed, since closing could change it.
    if (!file.Open(path, XQ::modeRead | XQ::shareDenyWrite)) return Failed(Failure::Open, GetLastError());
    return Compute(file, cancel);
}

Outcome FileDigestNew::Compute(XQ::WinFile& file, const std::atomic<int>* cancel) {
    std::uint64_t remaining = 0;
    if (!file.GetLength(remaining)) return Failed(Failure::Size, GetLastError());
    MdCtx sha1 = StartHash(EVP_sha1());
    MdCtx md5 = StartHash(EVP_md5());
    if (!sha1 || !md5) return Failed(Failure::Hash);

    auto block = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
    for (;;) {
        // Looked at before the end test, so a cancel during the last block still counts. An empty
        // file leaves on the first turn with both hashes fed nothing.
        if (cancel && cancel->load(std::memory_order_acquire) != 0) return Failed(Failure::Cancelled);
        if (remaining == 0) break;
        // A file of 2,621,440 bytes is read as 1,048,576, 1,048,576 and 524,288.
        auto want = static_cast<unsigned>(std::min<std::uint64_t>(kBlockSize, remaining));
        unsigned done = 0;
        if (!file.Read(block.get(), want, done)) return Failed(Failure::Read, GetLastError());
        // Every turn either consumes bytes or ends, so a file that shrinks cannot keep the loop going.
        if (done == 0) return Failed(Failure::Shrunk, ERROR_HANDLE_EOF);
        if (EVP_DigestUpdate(sha1.get(), block.get(), done) != 1 || EVP_DigestUpdate(md5.get(), block.get(), done) != 1)
            return Failed(Failure::Hash);
        remaining -= done;
    }
    file.Close();

    unsigned char joined[36];  // SHA-1 (20 bytes), then MD5 (16 bytes)
    unsigned sha1Length = 0, md5Length = 0;
    if (EVP_DigestFinal_ex(sha1.get(), joined, &sha1Length) != 1 || sha1Length != 20 ||
        EVP_DigestFinal_ex(md5.get(), joined + 20, &md5Length) != 1 || md5Length != 16)
        return Failed(Failure::Hash);
    Outcome outcome;
    // The hash takes the raw bytes of both results, not their hex text, so their order in `joined`
    // is part of the digest's definition.
    outcome.digest = Sha256::HexDigest(joined);
    return outcome;
}

void FileDigestNew::GetDigest(const CString& path, Callback completion, AsyContext* context) {
    // The path is captured by value because the task may run after this call has returned.
    DispatchRequest<Result>(m_dispatcher, LogicalThread::Temporary, completion, context, [path](Result& result) {
        Outcome outcome = Compute(path);
        result.code = outcome.failure == Failure::None ? 0 : -1;
        result.digest = outcome.digest;
    });
}
