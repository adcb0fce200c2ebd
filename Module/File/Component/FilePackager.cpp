#include "Module/File/Component/FilePackager.h"

#include <utility>

#include "Module/Service/DispatchTask.h"
#include "archive/ArchiveHelper.h"

// The work on a temporary thread, the answer on the calling thread; refused, the caller hears -1 at once.
// (Not DispatchRequest: its refusal answers with a default result, and 0 here is success.)
template <class Context, class Work>
void FilePackager::Post(std::unique_ptr<Context> ctx, Work work) {
    if (DispatchTaskOrHandBack(m_dispatcher, LogicalThread::Temporary, ctx, work,
                               m_dispatcher ? m_dispatcher->GetCurrentTrdId() : 0, [](Context& c) {
                                   CompleteRequest(c.m_completion, std::exchange(c.m_callerContext, nullptr),
                                                   &c.m_result);
                               })) {
        return;
    }
    int failed = -1;
    CompleteRequest(ctx->m_completion, std::exchange(ctx->m_callerContext, nullptr), &failed);
}

void FilePackager::Pack(const CString& sourceFolder, const CString& archivePath, Callback completion,
                        AsyContext* context, int level) {
    Post(std::make_unique<PackContext>(sourceFolder, archivePath, completion, context), [level](PackContext& c) {
        c.m_result = ArchiveHelper::Compress(c.m_second, c.m_first, level) ? 0 : -1;
    });
}

void FilePackager::UnPack(const CString& archivePath, const CString& destFolder, Callback completion,
                          AsyContext* context) {
    Post(std::make_unique<UnPackContext>(archivePath, destFolder, completion, context), [](UnPackContext& c) {
        c.m_result = ArchiveHelper::Extract(c.m_first, c.m_second) ? 0 : -1;
    });
}
