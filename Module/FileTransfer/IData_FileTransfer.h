#pragma once
// The in-memory table of the service-layer transfers, one TransferTask per id, shared by the transfer
// controller and its handlers. The kinds that must outlive a restart (offline file to a user, file
// shared in a chat room, other server file, online folder) are written through to the store.
// User-interface thread only. An entry returned by Find or Add may be changed in place and stays valid
// until its id is removed.
#include <cstdint>
#include <map>

#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "Module/FileTransfer/TransferTask.h"
#include "base/CString.h"

class IData_FileTransfer {
public:
    using Table = std::map<CString, TransferTask>;  // ordered by UTF-16 code units

    // Task types.
    static constexpr int kNormal = 0;
    static constexpr int kOfflineToUser = 1;
    static constexpr int kRoomShared = 3;
    static constexpr int kServerFile = 5;
    static constexpr int kOnlineFile = 6;
    static constexpr int kOnlineFolder = 7;
    // True for the types whose tasks are stored.
    static bool IsStoredType(int type) {
        return type == kOfflineToUser || type == kRoomShared || type == kServerFile || type == kOnlineFolder;
    }

    // New outgoing tasks. type 1 sends to the user `peer`, type 3 shares in the room `peer`; any other
    // type makes a task of type 0. `path` is the local file (its folder is kept; empty: no folder).
    virtual void CreateUploadTask(TransferTask*& entry, const CString& fileKey, const CString& peer, int type,
                                  const CString& name, std::int64_t size, const CString& path) = 0;
    virtual void CreateUploadTaskFromPath(TransferTask*& entry, const CString& path, const CString& peer, int type) = 0;
    // Under a new GUID id.
    virtual void CreateTask(TransferTask*& entry, const CString& fileKey, const CString& text, int type,
                            const CString& name, std::int64_t size, const CString& userData) = 0;
    virtual void CreateTaskFromPath(TransferTask*& entry, const CString& path, const CString& text, int type,
                                    const CString& userData) = 0;
    virtual void CreateDownloadTask(TransferTask*& entry, const CString& path, const CString& url,
                                    const CString& userData) = 0;
    // Fill a task from one item of the server's lists.
    virtual void FillOfflineFileTask(TransferTask& task, const OfflineFileEntry& item) = 0;
    virtual void FillRoomFileTask(TransferTask& task, const RoomSharedEntry& item) = 0;

    virtual bool Find(const CString& id, TransferTask*& entry) = 0;
    // A task without id gets a new GUID id. A new id is inserted (1); a known one keeps its task and
    // takes only State, Direction, DownloadCount, Result and, with takePath, FilePath (0). A task of a
    // stored type is written to the store either way.
    virtual int Add(const TransferTask& task, TransferTask*& entry, bool takePath) = 0;
    // Erases the entry and its stored row.
    virtual void Remove(const CString& id) = 0;
    // Erases the entry only.
    virtual void Erase(const CString& id) = 0;
    // The first entry in id order with this server id; false for an empty text.
    virtual bool FindByXmppId(const CString& xmppId, TransferTask*& entry) = 0;
    virtual Table& GetAll() = 0;

protected:
    virtual ~IData_FileTransfer() = default;
};
