#include "Module/File/Component/FilePackager.h"

#include "archive/ArchiveHelper.h"

void FilePackager::Pack(const CString& sourceFolder, const CString& archivePath, Callback completion,
                        AsyContext* context) {
    Post(TaskDelegate(&FilePackager::PackWork), new PackContext(sourceFolder, archivePath, completion, context));
}

void FilePackager::UnPack(const CString& archivePath, const CString& destFolder, Callback completion,
                          AsyContext* context) {
    Post(TaskDelegate(&FilePackager::UnPackWork), new UnPackContext(archivePath, destFolder, completion, context));
}

void FilePackager::Post(TaskDelegate work, PackContext* ctx) {
    if (m_dispatcher && m_dispatcher->Dispatch(work, LogicalThread::Temporary, ctx, TaskDelegate(&FilePackager::Done),
                                               m_dispatcher->GetCurrentTrdId())) {
        return;
    }
    Done(ctx);  // refused: reported with the -1 it was built with
}

void FilePackager::PackWork(AsyContext* context) {
    auto* ctx = static_cast<PackContext*>(context);
    ctx->m_result = ArchiveHelper::Compress(ctx->m_second, ctx->m_first) ? 0 : -1;
}

void FilePackager::UnPackWork(AsyContext* context) {
    auto* ctx = static_cast<UnPackContext*>(context);
    ctx->m_result = ArchiveHelper::Extract(ctx->m_first, ctx->m_second) ? 0 : -1;
}

void FilePackager::Done(AsyContext* context) {
    auto* ctx = static_cast<PackContext*>(context);
    if (!ctx->m_completion.empty()) ctx->m_completion(ctx->m_callerContext, &ctx->m_result);
    delete ctx->m_callerContext;
    delete ctx;
}
