#pragma once
// Packs a folder into one archive before it is sent, and unpacks a received archive into a folder,
// through the process's archive engine (ArchiveHelper). The archive's format follows its name's
// extension. Unpacking refuses an archive with any item named to land outside the destination.
#include <memory>

#include "Module/Service/ITrdDispatch.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class FilePackager {
public:
    // The result is 0 on success, -1 on failure; it is valid during the call only.
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, int*)>;

    class PackContext : public AsyContext {
    public:
        PackContext(CString first, CString second, Callback completion, AsyContext* callerContext)
            : m_first(std::move(first)),
              m_second(std::move(second)),
              m_completion(completion),
              m_callerContext(callerContext) {}
        PackContext(const PackContext&) = delete;
        PackContext& operator=(const PackContext&) = delete;
        ~PackContext() override { delete m_callerContext; }
        CString m_first;   // the source folder
        CString m_second;  // the archive
        Callback m_completion;
        AsyContext* m_callerContext;  // handed to the completion, or deleted with this when it never ran
        int m_result = -1;
    };
    class UnPackContext : public PackContext {
    public:
        using PackContext::PackContext;  // first the archive, second the destination folder
    };

    explicit FilePackager(ITrdDispatch* dispatcher) : m_dispatcher(dispatcher) {}

    // Both run on a temporary thread; `completion` runs once on the calling thread with `context` and the
    // result, then `context` is deleted. A task the dispatcher refuses is reported at once as -1; one it
    // drops unrun deletes `context` unanswered.
    // `level` as ArchiveHelper::Compress takes it (0: stored, negative: the engine's default).
    void Pack(const CString& sourceFolder, const CString& archivePath, Callback completion, AsyContext* context,
              int level = -1);
    void UnPack(const CString& archivePath, const CString& destFolder, Callback completion, AsyContext* context);

private:
    template <class Context, class Work>
    void Post(std::unique_ptr<Context> ctx, Work work);

    ITrdDispatch* m_dispatcher;
};
