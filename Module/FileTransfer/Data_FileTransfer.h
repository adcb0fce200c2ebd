#pragma once
// The running-transfer table module (IData_FileTransfer).
#include "Module/FileTransfer/IData_FileTransfer.h"
#include "Module/Service/IModule.h"

class ICtrl_FileTransfer;

class CData_FileTransfer : public IData_FileTransfer, public ModuleImpl<CData_FileTransfer> {
public:
    // IModule: finds the transfer controller, which stores the tasks.
    void Load() override;

    void CreateUploadTask(TransferTask*& entry, const CString& fileKey, const CString& peer, int type,
                          const CString& name, std::int64_t size, const CString& path) override;
    void CreateUploadTaskFromPath(TransferTask*& entry, const CString& path, const CString& peer, int type) override;
    void CreateTask(TransferTask*& entry, const CString& fileKey, const CString& text, int type, const CString& name,
                    std::int64_t size, const CString& userData) override;
    void CreateTaskFromPath(TransferTask*& entry, const CString& path, const CString& text, int type,
                            const CString& userData) override;
    void CreateDownloadTask(TransferTask*& entry, const CString& path, const CString& url,
                            const CString& userData) override;
    void FillOfflineFileTask(TransferTask& task, const OfflineFileEntry& item) override;
    void FillRoomFileTask(TransferTask& task, const RoomSharedEntry& item) override;

    bool Find(const CString& id, TransferTask*& entry) override;
    int Add(const TransferTask& task, TransferTask*& entry, bool takePath) override;
    void Remove(const CString& id) override;
    void Erase(const CString& id) override;
    bool FindByXmppId(const CString& xmppId, TransferTask*& entry) override;
    Table& GetAll() override { return m_tasks; }

    // A new outgoing task: the account as sender, the server's time, direction upload; with a path also
    // the file's name, folder and size (0 when unreadable).
    static TransferTask Outgoing();
    static TransferTask OutgoingFromPath(const CString& path);
    // The signed-in account's bare JID; empty without session data.
    static CString OwnId();

private:
    static void SetPeer(TransferTask& task, const CString& peer, int type);
    void Store(const TransferTask& task);

    ICtrl_FileTransfer* m_ctrl = nullptr;
    Table m_tasks;
};
