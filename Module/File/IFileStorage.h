#pragma once
// File.db: the file records of the file controller, one row per file id, and a read of the chat files
// the older store kept in FileTransfer.db.
//
// Every operation works on the store's own thread (8) and answers once on the calling thread:
// completion(context, result) when the completion is set, then `context` is deleted. The result (valid
// during the call) begins with its code: 0 success, -1 failure (store not open yet or any more, SQLite
// error). The return value is the task id; 0 when the dispatcher refused the task, in which case the
// answer -1 has already been given. Ids and digests are data, never SQL.
#include <cstdint>
#include <vector>

#include "Module/File/FileInfo.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

// A chat file of the older store as the message layer asks for it.
struct OldFileInfo {
    CString Id;
    CString FileId;
    int Type = 0;  // in the kinds of FileInfo
    CString Name;
    std::int64_t Size = 0;
    CString Digest;
    CString Addr;
    bool IsOnline = false;
    bool IsSend = false;
};

class IFileStorage {
public:
    struct Result {
        int code = -1;
    };
    struct FileListResult {
        int code = -1;
        std::vector<FileInfo> files;  // in row order; on failure the rows read before it
    };
    struct OldFileListResult {
        int code = -1;
        std::vector<OldFileInfo> files;
    };
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, Result*)>;
    using FileListCallback = fastdelegate::FastDelegate<void(AsyContext*, FileListResult*)>;
    using OldFileListCallback = fastdelegate::FastDelegate<void(AsyContext*, OldFileListResult*)>;

    // The records of the ids that exist (none: 0 with an empty list).
    virtual int GetFile(const std::vector<CString>& ids, FileListCallback completion, AsyContext* context) = 0;
    // Writes the record, replacing the one of the same id; the record is copied before the call returns.
    virtual int SetFile(const FileInfo& file, Callback completion, AsyContext* context) = 0;
    virtual int DelFile(const CString& id, Callback completion, AsyContext* context) = 0;
    virtual int ClearFile(Callback completion, AsyContext* context) = 0;
    virtual int GetFilesByDigest(const CString& digest, FileListCallback completion, AsyContext* context) = 0;
    // The chat files of the ids from the older store (-1 when it has no file).
    virtual int GetOldFile(const std::vector<CString>& ids, OldFileListCallback completion,
                           AsyContext* context) = 0;

protected:
    virtual ~IFileStorage() = default;
};
