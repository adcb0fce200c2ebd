/*
 * Keeps the transfer tasks in memory by id and passes those of stored types on to the file
 * transfer controller. The Create methods build a task for its direction and peer and then hand it
 * to Add, which inserts it or merges it into the task already held under that id. The Fill methods
 * only translate server list items into a task the caller owns. Entry pointers lead into the map
 * itself, so they end with Remove or Erase of that task.
 */
#include "Module/FileTransfer/Data_FileTransfer.h"

#include "Module/FileTransfer/ICtrl_FileTransfer.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

namespace {

// What every item of the server's file lists carries.
template <class Item>
void FillServerItem(TransferTask& task, const Item& item) {
    // The server's id goes to XmppId, apart from the task's own Id, which is the map key;
    // FindByXmppId searches by it.
    task.XmppId = item.Id;
    task.Name = item.Name;
    task.Size = item.Size;
    task.Url = item.AccessableUrl;
    // Extra holds the digest here, while tasks created for upload keep their file key in the same
    // field.
    task.Extra = item.Digest;
    task.CreateDate = item.CreationDate;
}

}  // namespace

// Until this has run m_ctrl is not fetched, and with a null controller Store and Remove change
// memory only.
void CData_FileTransfer::Load() { m_ctrl = GetModule<ICtrl_FileTransfer>(); }

CString CData_FileTransfer::OwnId() {
    // Without a session module the own id is empty, and tasks are still built.
    return GetModule<IData_UserSession>() ? GetUserFolders().bareJid : CString();
}

TransferTask CData_FileTransfer::Outgoing() {
    TransferTask task;
    task.Sender = OwnId();
    task.CreateDate = VizHelper::GetServerTime();
    task.Direction = TransferTask::kUpload;
    return task;
}

TransferTask CData_FileTransfer::OutgoingFromPath(const CString& path) {
    TransferTask task = Outgoing();
    FileHelper::SplitFolderAndName(path, task.FilePath, task.Name);
    task.Size = FileHelper::GetFileSize(path);
    // A negative size from GetFileSize is recorded as 0.
    if (task.Size < 0) task.Size = 0;
    return task;
}

void CData_FileTransfer::SetPeer(TransferTask& task, const CString& peer, int type) {
    // The type decides which field takes the peer: Receiver for a user, GroupId for a room. With
    // another type the task keeps its default type and the peer is not recorded.
    if (type == kOfflineToUser) {
        task.Receiver = peer;
        task.Type = kOfflineToUser;
    } else if (type == kRoomShared) {
        task.GroupId = peer;
        task.Type = kRoomShared;
    }
}

void CData_FileTransfer::CreateUploadTask(TransferTask*& entry, const CString& fileKey, const CString& peer,
                                          int type, const CString& name, std::int64_t size, const CString& path) {
    TransferTask task = Outgoing();
    task.Extra = fileKey;
    task.Name = name;
    task.Size = size;
    // Only the folder is taken from the path; the name stays the one the caller gave, even if the
    // local file is called something else.
    if (!path.IsEmpty()) {
        CString ignored;
        FileHelper::SplitFolderAndName(path, task.FilePath, ignored);
    }
    SetPeer(task, peer, type);
    // The task has no Id yet, so Add gives it a new GUID and takes the insert branch, which keeps
    // FilePath although takePath is false.
    Add(task, entry, false);
}

void CData_FileTransfer::CreateUploadTaskFromPath(TransferTask*& entry, const CString& path, const CString& peer,
                                                  int type) {
    TransferTask task = OutgoingFromPath(path);
    SetPeer(task, peer, type);
    Add(task, entry, false);
}

void CData_FileTransfer::CreateTask(TransferTask*& entry, const CString& fileKey, const CString& text, int type,
                                    const CString& name, std::int64_t size, const CString& userData) {
    TransferTask task = Outgoing();
    task.Id = Utility::NewGuidString();
    task.Note2 = text;
    task.Extra = fileKey;
    task.UserData = userData;
    task.Name = name;
    task.Size = size;
    // The type is taken as given, without SetPeer, so these tasks carry `text` in Note2 but
    // neither receiver nor group.
    task.Type = type;
    Add(task, entry, false);
}

void CData_FileTransfer::CreateTaskFromPath(TransferTask*& entry, const CString& path, const CString& text, int type,
                                            const CString& userData) {
    TransferTask task = OutgoingFromPath(path);
    task.Id = Utility::NewGuidString();
    task.Note2 = text;
    task.UserData = userData;
    task.Type = type;
    Add(task, entry, false);
}

void CData_FileTransfer::CreateDownloadTask(TransferTask*& entry, const CString& path, const CString& url,
                                            const CString& userData) {
    // Starts from an empty task rather than Outgoing, since here the account is the receiver and
    // the sender stays unset.
    TransferTask task;
    FileHelper::SplitFolderAndName(path, task.FilePath, task.Name);
    task.Type = kNormal;
    task.Receiver = OwnId();
    task.Url = url;
    task.CreateDate = VizHelper::GetServerTime();
    task.Direction = TransferTask::kDownload;
    task.UserData = userData;
    Add(task, entry, false);
}

void CData_FileTransfer::FillOfflineFileTask(TransferTask& task, const OfflineFileEntry& item) {
    // An item without an id leaves the task's own id in place, while XmppId is overwritten even
    // then.
    if (!item.Id.IsEmpty()) task.Id = item.Id;
    FillServerItem(task, item);
    task.Sender = item.Sender;
    task.Receiver = item.Receiver;
    task.Session.From = FullJid::Parse(item.Sender);
    task.Session.To = FullJid::Parse(item.Receiver);
    task.State = item.Status;
    // Direction depends on the receiver alone: a file the account sent to itself has its own bare
    // JID there and so counts as a download.
    task.Type = kOfflineToUser;
    // Received when it was sent to this account; sent otherwise (by the account from another client).
    task.Direction =
        FullJid::Parse(item.Receiver).bare == OwnId() ? TransferTask::kDownload : TransferTask::kUpload;
}

void CData_FileTransfer::FillRoomFileTask(TransferTask& task, const RoomSharedEntry& item) {
    const CString own = OwnId();
    // Unlike an offline item, a room item replaces the task's id unconditionally.
    task.Id = item.Id;
    FillServerItem(task, item);
    task.Sender = item.Uploader;
    task.Receiver = own;
    task.Session.From = FullJid::Parse(item.Uploader);
    // The room goes into the session as FromAs and into GroupId below, while From remains the
    // person who uploaded.
    task.Session.FromAs = FullJid::Parse(item.ChatRoomJid);
    task.Session.To = FullJid::Parse(own);
    task.DownloadCount = item.DownloadCount;
    task.State = item.IsProcessed ? kOfflineIgnored : kOfflineActive;
    task.GroupId = item.ChatRoomJid;
    task.Type = kRoomShared;
    // A room file is a download even when the account uploaded it.
    task.Direction = TransferTask::kDownload;
}

bool CData_FileTransfer::Find(const CString& id, TransferTask*& entry) {
    auto it = m_tasks.find(id);
    // On a miss `entry` is left untouched, so callers must go by the return value.
    if (it == m_tasks.end()) return false;
    entry = &it->second;
    return true;
}

void CData_FileTransfer::Store(const TransferTask& task) {
    // Sent with an empty callback and no context, so no caller here waits for the outcome.
    if (m_ctrl) m_ctrl->SetFileInfo(task, ICtrl_FileTransfer::Callback(), nullptr);
}

// Returns 1 for a new task and 0 for a merge. For a known id only state, direction, download count
// and result are taken over: given the same id with a new name and state, the kept task changes
// its state but not its name. FilePath follows only when takePath is set, and `entry` points at
// the kept task either way.
int CData_FileTransfer::Add(const TransferTask& given, TransferTask*& entry, bool takePath) {
    CString id = given.Id.IsEmpty() ? Utility::NewGuidString() : given.Id;
    auto it = m_tasks.find(id);
    if (it != m_tasks.end()) {
        TransferTask& kept = it->second;
        kept.State = given.State;
        kept.Direction = given.Direction;
        kept.DownloadCount = given.DownloadCount;
        kept.Result = given.Result;
        if (takePath) kept.FilePath = given.FilePath;
        entry = &kept;
        if (IsStoredType(given.Type)) Store(kept);
        return 0;
    }
    it = m_tasks.emplace(id, given).first;
    // The given task may have had no id; writing it back keeps the task's Id equal to its map key.
    it->second.Id = id;
    entry = &it->second;
    if (IsStoredType(given.Type)) Store(it->second);
    return 1;
}

// Forgets the task in memory and asks the controller to delete its record as well, even if the map
// did not hold the id.
void CData_FileTransfer::Remove(const CString& id) {
    m_tasks.erase(id);
    if (m_ctrl) m_ctrl->DelFileInfo(id, ICtrl_FileTransfer::Callback(), nullptr);
}

// Drops the task from memory only; a stored record stays.
void CData_FileTransfer::Erase(const CString& id) { m_tasks.erase(id); }

bool CData_FileTransfer::FindByXmppId(const CString& xmppId, TransferTask*& entry) {
    // Locally created tasks have no XmppId, so an empty text would match the first of them.
    if (xmppId.IsEmpty()) return false;
    // The map is keyed by the task's own id, so this is a linear search that returns the first
    // match.
    for (auto& [id, task] : m_tasks) {
        if (task.XmppId == xmppId) {
            entry = &task;
            return true;
        }
    }
    return false;
}
