/*
 * Stores and announces stage changes; looks tasks up again by id.
 */
#include "Module/FileTransfer/ITransferHandler.h"

#include "Module/FileTransfer/IData_FileTransfer.h"

void ITransferHandler::SetStage(TransferTask& task, int stage) {
    task.Stage = stage;
    // Copied because a listener may erase the task mid-emission.
    const CString id = task.Id;
    StateChanged.Emit(&id, stage);
}

TransferTask* ITransferHandler::TaskOf(IData_FileTransfer* table, AsyContext* context) {
    TransferTask* task = nullptr;
    // The cast is unchecked: pass only an IdContext.
    if (!context || !table || !table->Find(static_cast<IdContext*>(context)->m_id, task)) return nullptr;
    return task;
}
