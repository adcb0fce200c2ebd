#pragma once
// The store of the older file stack (FileTransfer.db): the service-layer transfer tasks, and the chat
// files with their running transfers and the map from server file ids to local ids.
//
// The synchronous operations run on the calling thread, on the user-interface thread's connection when
// called there and on the worker connection from any other thread. The ...Async ones copy what they
// are given, work on the store thread (3) and call `completion` once on the calling thread with
// `context` and the result (valid during the call), then delete `context`. They return the task id; 0
// when the dispatcher refused the task, in which case the completion has already run with -1.
// Every operation fails while the store is closed.
#include <memory>
#include <vector>

#include "Module/FileTransfer/BaseFile.h"
#include "Module/FileTransfer/ChatFileTransfer.h"
#include "Module/FileTransfer/TransferTask.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

// A row of the Transfer table: the running transfer of the chat file whose Id is FileId.
struct StoredTransfer {
    CString FileId;
    std::unique_ptr<FTRAN::ChatFileTransfer> Transfer;  // belongs to no file yet
};

// A server file id and the local file and message it belongs to.
struct IdRelation {
    CString FileId;
    CString Id;
    CString MsgId;
};

class IStorage_FileTransfer {
public:
    struct CodeResult {
        int code = -1;  // 0 success, -1 failure
    };
    struct FileResult {
        int code = -1;
        std::unique_ptr<FTRAN::BaseFile> file;  // null when there is no such file; the receiver may take it
    };
    using CodeCallback = fastdelegate::FastDelegate<void(AsyContext*, CodeResult*)>;
    using FileCallback = fastdelegate::FastDelegate<void(AsyContext*, FileResult*)>;

    // Transfer tasks: 1 success, 0 failure. Inserting an existing id replaces its row.
    virtual int InsertFileInfo(const TransferTask& task) = 0;
    virtual void UpdateUserData(const CString& id, const CString& data) = 0;
    // Replaces the list by every stored task in row order; on failure the list is left as it was.
    virtual int LoadFileInfos(std::vector<TransferTask>& tasks) = 0;
    virtual void DeleteFileInfo(const CString& id) = 0;

    // Chat files: 0 success, -1 failure. A file is read with its image or voice part, an image as its
    // pair (the main record owning its partner); writing either record of a pair writes the pair.
    virtual int GetFile(const CString& id, std::unique_ptr<FTRAN::BaseFile>& file) = 0;
    virtual int GetFileAsync(const CString& id, FileCallback completion, AsyContext* context) = 0;
    virtual int SetFile(const FTRAN::BaseFile& file) = 0;
    virtual int SetFileAsync(const FTRAN::BaseFile& file, CodeCallback completion, AsyContext* context) = 0;
    // Every stored transfer in row order; on failure the list is left as it was.
    virtual int GetTransfers(std::vector<StoredTransfer>& transfers) = 0;
    // The transfer is stored under the Id of its file (none when it belongs to no file).
    virtual int SetTransfer(const FTRAN::ChatFileTransfer& transfer) = 0;
    virtual int SetTransferAsync(const FTRAN::ChatFileTransfer& transfer, CodeCallback completion,
                                 AsyContext* context) = 0;
    virtual int DelTransfer(const CString& transferId) = 0;
    virtual int DelTransferAsync(const CString& transferId, CodeCallback completion, AsyContext* context) = 0;
    virtual int SetIdRelationship(const IdRelation& relation) = 0;
    // 0 and the relation when the server file id is known, -1 otherwise.
    virtual int GetIdRelationship(const CString& fileId, IdRelation& relation) = 0;
    virtual int DelIdRelationship(const CString& fileId) = 0;

protected:
    virtual ~IStorage_FileTransfer() = default;
};
