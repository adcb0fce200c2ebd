#pragma once
// The door of the rest of the client to the newer file stack: chat files, images, voice messages,
// short videos, folders, avatars, packages and diagnostic packages go up to the file service or straight
// to a peer on the local network, and come down from them, through one record per file id (FileInfo).
//
// User-interface thread only: every operation is called there, returns at once, and answers there.
// A completion runs as completion(context, result) with a result valid during the call only; the
// context is deleted right after (also when the completion is empty). The records stay owned by the
// controller: a FileInfo pointer is valid until the id is deleted, replaced or the user logs out.
#include <cstdint>
#include <vector>

#include "Module/File/FileInfo.h"
#include "Module/File/IFileStorage.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"
#include "base/Signal.h"

// A file to download (Receive).
struct FileReceiveRequest {
    CString Id;
    int Type = FileInfo::kNoKind;
    CString Url;
    CString Digest;
    CString Path;  // the file (or, for a folder, the folder) the download produces
    CString Name;
    std::int64_t Size = 0;
    bool Online = false;
    bool Extra = false;
    // A transfer of the client's own (a picture, a package): its record lives only until it ended and
    // its callers were answered, and is never stored.
    bool Transient = false;
};

// A file to upload (Send).
struct FileSendRequest : FileReceiveRequest {
    CString Receiver;            // the full JID of the peer (online) or the receiver of an offline file
    std::int64_t SmallSize = -1;  // chat images: the size of the small version the service keeps; -1 none
    CString ServerFileId;        // empty for a new upload
};

// The record a Receive or Send request starts from (its process as at creation).
inline FileInfo NewFileRecord(const FileReceiveRequest& r) {
    FileInfo f;
    f.Id = r.Id;
    f.Type = r.Type;
    f.Url = r.Url;
    f.Digest = r.Digest;
    f.Path = r.Path;
    f.Name = r.Name;
    f.Size = r.Size;
    f.Online = r.Online;
    f.Extra = r.Extra;
    return f;
}

// A record written as it is (Set).
struct FileSetRequest {
    CString Id;
    int Type = FileInfo::kNoKind;
    CString Url;
    CString Digest;
    CString Path;
    bool Online = false;
    bool Extra = false;
    int Step = 0;
    int Finished = 0;
    int Error = 0;
};

// A record's fields as a Set request writes them (the rest of its process is the caller's).
inline void ApplyFileSet(FileInfo& f, const FileSetRequest& r) {
    f.Id = r.Id;
    f.Type = r.Type;
    f.Url = r.Url;
    f.Digest = r.Digest;
    f.Path = r.Path;
    f.Online = r.Online;
    f.Extra = r.Extra;
    f.Process.Step = r.Step;
    f.Process.Finished = r.Finished != 0;
    f.Process.Error = r.Error;
}

// Receive, Send, Resume: code 0 the file was processed (its record tells success or failure by
// Process.Finished and Process.Error), -1 no such file (null record).
struct FileResult {
    int code = -1;
    FileInfo* file = nullptr;
};

// A Receive or Send that ended with its file there: the end of a download (6) or of an upload (15),
// finished.
inline bool FileSucceeded(const FileResult* result) {
    return result && result->code == 0 && result->file &&
           (result->file->Process.Step == 6 || result->file->Process.Step == 15) && result->file->Process.Finished;
}

// GetFiles: code 0 or -1, and the records found.
struct FileListResult {
    int code = -1;
    std::vector<FileInfo*> files;
};

class IFileCtrl {
public:
    using FileCallback = fastdelegate::FastDelegate<void(AsyContext*, FileResult*)>;
    using FileListCallback = fastdelegate::FastDelegate<void(AsyContext*, FileListResult*)>;
    using CodeCallback = fastdelegate::FastDelegate<void(AsyContext*, int*)>;

    // Error codes of a failed record (Process.Error), besides the code given to Cancel.
    static constexpr int kErrorUnknownTransfer = 1;  // the engine or the local server did not know the cancelled transfer
    static constexpr int kErrorPeerStopped = 2;      // the local server's file ended before the peer had it all
    static constexpr int kErrorFailed = 3;           // any other failure; also a lost connection and a replaced file
    static constexpr int kErrorUnpack = 5;           // a downloaded folder could not be unpacked
    static constexpr int kErrorDigest = 6;           // the digest of a file to upload could not be computed
    static constexpr int kErrorPack = 7;             // a folder to upload could not be packed
    static constexpr int kErrorNotFound = 8;         // the file service answered 404 to a download

    // A step of a file started (not the service request of step 11), a file ended or failed, or Resume
    // restarted it. Not emitted by Set, Del or GetFiles.
    Signal<FileInfo*> Changed;
    // A transfer moved bytes (at most about twice a second per file).
    Signal<FileInfo*> Progress;

    // Starts a download (from step 0) or an upload (from step 7); the record of the id replaces any
    // other (a running one fails first with kErrorFailed, answering its callers). The completion runs
    // once, when the file has ended or failed.
    virtual void Receive(const FileReceiveRequest* request, FileCallback completion, AsyContext* context) = 0;
    virtual void Send(const FileSendRequest* request, FileCallback completion, AsyContext* context) = 0;
    // Continues a failed file from the step where it failed. A file that is still running is left
    // running and the caller is answered when it ends; a finished file is answered at once.
    virtual void Resume(const CString& id, FileCallback completion, AsyContext* context) = 0;
    // Stops a running file with `*error` as its error code; its own callers are answered when it has
    // stopped. A file that has ended is left as it is. The completion gets 0, or -1 for an unknown id.
    virtual void Cancel(const CString& id, const int* error, CodeCallback completion, AsyContext* context) = 0;
    // The records of the ids, from memory or else from the store (records of files that were interrupted,
    // e.g. by closing the client, come back failed: error kErrorFailed, the step they were at as the last
    // step). In the order of the ids; unknown ids are left out.
    virtual void GetFiles(const std::vector<CString>& ids, FileListCallback completion, AsyContext* context) = 0;
    // Writes the record (a running file of the id stops being driven); the store's answer goes to the
    // completion. Waiting callers are answered when the record is set to an end step (6 or 15).
    virtual void Set(const FileSetRequest* request, IFileStorage::Callback completion, AsyContext* context) = 0;
    // Forgets the record and deletes it from the store; a transfer under way is not stopped.
    virtual void Del(const CString& id, IFileStorage::Callback completion, AsyContext* context) = 0;
    // 0 when the peer (a full JID) reached this client's local file server, -1 otherwise.
    virtual void IsLanUser(const CString& peer, CodeCallback completion, AsyContext* context) = 0;
    // The record of a known id, or null.
    virtual FileInfo* FindFile(const CString& id) = 0;
    // The chat files of the older store (IFileStorage::GetOldFile).
    virtual void GetOldFile(const std::vector<CString>& ids, IFileStorage::OldFileListCallback completion,
                            AsyContext* context) = 0;

protected:
    virtual ~IFileCtrl() = default;
};
