/*
 * Keeps chat files in a map that owns them and moves each through sending or receiving by private
 * steps. A step that needs an answer from elsewhere takes the file and starts the request, and a
 * matching handler gets the answer with an AsyContext. NewStep makes the context that ties the two
 * together, and Locate turns it back into a file, so a handler has to expect null before it
 * touches anything. The steps share the file map, the limits and the module pointers, which are
 * null until Load.
 */
#pragma once
// The chat-file transfer controller of the older file stack (ICtrl_FileTransfer2). Its collaborators are
// bound at Load from the module table. Asynchronous steps carry the file's Id and the transfer's id, so
// an answer that comes after its transfer ended (or was replaced) is dropped.
#include <map>
#include <memory>
#include <optional>

#include "Module/File/Component/FileUrl.h"
#include "Module/File/IFileProto.h"
#include "Module/FileTransfer/ICtrl_FileTransfer2.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Storage_/IStorage_FileTransfer.h"

// Names alone are enough for the pointer members below, and they keep these headers out of
// whatever includes this one.
class FilePackager;
class ICmnFileService;
class IFileTransfer;
class IHttpServer;
class IProto_FileTransfer;
class ITrdDispatch;

namespace FTRAN {
class IFileTokenService;
}

class Ctrl_FileTransfer2 : public FTRAN::ICtrl_FileTransfer2, public ModuleImpl<Ctrl_FileTransfer2> {
public:
    Ctrl_FileTransfer2();
    // Defined where FilePackager is a complete type: a unique_ptr cannot destroy a class that is
    // only declared, so an inline destructor here would not compile.
    ~Ctrl_FileTransfer2() override;

    // IModule
    void Load() override;
    // Nothing is released here: files still in the map and the packager stay until the controller
    // is destroyed, and the module pointers keep what Load gave them.
    void Clear() override {}

    // ICtrl_FileTransfer2
    void Send(FTRAN::SendRequest& request) override;
    void Receive(const CString& id, const CString& target, const FTRAN::ReceiveRequest* request) override;
    void ToOnline(const CString& id, const CString& target) override;
    void ToOffline(const CString& id) override;
    void Cancel(const CString& id) override;
    void Resume(const CString& id, FTRAN::ChatFileTransfer::DoneCallback done, AsyContext* context) override;
    FTRAN::BaseFile* FindFile(const CString& id) override;
    void GetFileAsync(const CString& id, FileCallback completion, AsyContext* context) override;
    FTRAN::BaseFile* GetFile(const CString& id) override;
    FileTransferLimits& GetLimits() override;
    void HandleChatMsgEmbeddedFile(std::unique_ptr<FTRAN::BaseFile> file) override;
    void Ping(const CString& peer, PingCallback completion, AsyContext* context) override;
    void FillFromIdRelation(FTRAN::BaseFile& file) override;
    CString GetMsgIdOfFile(const CString& fileId) override;
    void Reset(const CString& id) override;
    void DelFile(DoneCallback completion, AsyContext* context) override;

    // The controller's own limits record (GetLimits hands out a copy of it made once).
    FileTransferLimits& OwnLimits() { return m_limits; }

private:
    class StepContext;
    class ReceiveContext;
    class FileContext;

    StepContext* NewStep(FTRAN::BaseFile& file);
    // The file whose running transfer the step belongs to; null when that transfer is gone.
    FTRAN::BaseFile* Locate(const AsyContext* context);
    // The file is handed over by value, so the caller's own pointer is empty afterwards.
    void Adopt(std::unique_ptr<FTRAN::BaseFile> file);
    void MarkNeverEnded(FTRAN::BaseFile& file);

    void Continue(FTRAN::BaseFile& file);
    void RequestFileId(FTRAN::BaseFile& file);
    void OnFileId(AsyContext* context, void* result);
    void ChooseWay(FTRAN::BaseFile& file);
    void ComputeDigest(FTRAN::BaseFile& file);
    void OnDigest(AsyContext* context, void* result);
    void RequestUploadAddress(FTRAN::BaseFile& file);
    void OnUploadAddress(AsyContext* context, void* result);
    void Upload(FTRAN::BaseFile& file);
    void OnUploadToken(AsyContext* context, const FileTokenResult* result);
    void OnGotOffset(AsyContext* context, const FileUrl::Result* result);
    void OnUploadEnd(AsyContext* context, void* result);

    void OfferToPeer(FTRAN::BaseFile& file);
    void OnOfferPinged(AsyContext* context, PingResult* result);
    void OnPacked(AsyContext* context, int* result);
    void OnOfferSent(AsyContext* context, void* result);

    void OnGotFileToReceive(AsyContext* context, FileResult* result);
    void Download(FTRAN::BaseFile& file);
    void OnDownloadToken(AsyContext* context, const FileTokenResult* result);
    void BeginDownloadTransfer(FTRAN::BaseFile& file);
    void OnDownloadEnd(AsyContext* context, void* result);
    void OnUnpacked(AsyContext* context, int* result);
    void OnToOnline(AsyContext* context, void* result);
    void OnPinged(AsyContext* context, void* result);
    void OnToOffline(AsyContext* context, void* result);
    void OnStoreFile(AsyContext* context, IStorage_FileTransfer::FileResult* read);

    void Pause(FTRAN::BaseFile& file, int reason);
    void Fail(FTRAN::BaseFile& file, int reason);
    void Succeed(FTRAN::BaseFile& file);
    // Stores the ended transfer's results in the file and reports them to Done.
    void EndTransfer(FTRAN::BaseFile& file, int reason, int code);
    void DropTransfer(FTRAN::BaseFile& file);
    void SendRemoteState(FTRAN::BaseFile& file, bool isEnd, bool isSuccess);
    // Listeners get the address of the live file, not a copy, so they see whatever state it has at
    // the moment of the signal.
    void Changed(FTRAN::BaseFile& file) { FileChanged.Emit(&file); }

    // Plain pointers, not owned. They are null before Load, so code that can run without a module
    // has to test its pointer first.
    IProto_FileTransfer* m_proto = nullptr;
    IStorage_FileTransfer* m_store = nullptr;
    IFileTransfer* m_engine = nullptr;
    ICmnFileService* m_cmn = nullptr;
    IHttpServer* m_server = nullptr;
    FTRAN::IFileTokenService* m_token = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    std::unique_ptr<FilePackager> m_packager;
    // Erasing an entry destroys its file and ends every raw pointer to it; adding or erasing other
    // entries leaves the file's address as it is.
    std::map<CString, std::unique_ptr<FTRAN::BaseFile>> m_files;
    FileTransferLimits m_limits;
    // Empty until the copy is made. From then on the two records are separate, so a change made
    // through OwnLimits does not reach a caller of GetLimits.
    std::optional<FileTransferLimits> m_limitsCopy;
};
