/*
 * Moves chat files between this client, the file service and other users, one asynchronous step at
 * a time. An upload asks for a file id, chooses its way, computes a digest if needed, gets an
 * address and then sends bytes; a folder is packed and offered straight to the peer instead.
 * Between steps nothing is held but a context with two ids, which each step's callback turns back
 * into a live file or drops as stale. Files live in m_files and are mirrored in m_store. A
 * transfer ends by pausing, which keeps it for Resume, or by failing or succeeding, which removes
 * it. Load must run first.
 */
#include "Module/Service/Ctrl_/Ctrl_FileTransfer2.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "Module/File/Component/FilePackager.h"
#include "Module/FileTransfer/ChatImageFile.h"
#include "Module/FileTransfer/ChatMsgFile.h"
#include "Module/FileTransfer/FileDigest.h"
#include "Module/FileTransfer/ICmnFileService.h"
#include "Module/FileTransfer/IFileTokenService.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/FileTransfer/IHttpServer.h"
#include "Module/FileTransfer/IProto_FileTransfer.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_FileTransfer.h"
#include "common/Utility/HttpHelper.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

using FTRAN::BaseFile;
using FTRAN::ChatFileTransfer;

namespace {

const char* const kCtrlFileTransfer2Tag = "FileTransfer";

// The type test guards the cast, so callers may pass a file of any kind but must handle null.
const FTRAN::ChatMsgFile* AsChat(const BaseFile& file) {
    return file.IsChatMsgFile() ? static_cast<const FTRAN::ChatMsgFile*>(&file) : nullptr;
}

// The conversation type of the file's message; -1 without one.
int SessionType(const BaseFile& file) {
    // A chat file whose Route is not set counts as having no conversation, the same as a file that
    // is no chat file.
    const auto* chat = AsChat(file);
    return chat && chat->Route ? chat->Route->GetSession().GetType() : -1;
}

// The other user of a one-to-one chat (bare JID); empty otherwise.
CString PeerOf(const BaseFile& file) {
    // Getting past this test means both the chat file and its Route exist, which the unchecked
    // access on the next line relies on.
    if (SessionType(file) != ChatSession::kUser) return CString();
    CString peer = AsChat(file)->Route->GetSession().GetId();
    // A chat with oneself has no peer. Such a file therefore causes no notices to a peer and
    // cannot take the direct way.
    return peer == CurrentUserOrEmpty().bareJid ? CString() : peer;
}

// Folders, images and voice files are not ordinary, so notices and confirmations tied to this test
// skip them.
bool IsOrdinary(const BaseFile& file) { return file.GetType() == BaseFile::kNormalFile; }

// An ordinary file or folder of a one-to-one chat with another user.
bool CanGoPeerToPeer(const BaseFile& file) {
    const int type = file.GetType();
    return (type == BaseFile::kNormalFile || type == BaseFile::kFolderFile) && !PeerOf(file).IsEmpty();
}

// The reason an engine status stands for.
int ReasonOf(int code) {
    // The two named codes are tested before the range, so they keep their own reasons whatever
    // their order. Other codes above kSourceEnded become a plain failure, and what is left maps to
    // 0.
    if (code == HttpTransferJob::kCancelled) return FTRAN::ICtrl_FileTransfer2::kReasonCancelled;
    if (code == HttpTransferJob::kSourceEnded) return FTRAN::ICtrl_FileTransfer2::kReasonSourceEnded;
    if (code > HttpTransferJob::kSourceEnded) return FTRAN::ICtrl_FileTransfer2::kReasonFailed;
    return 0;
}

bool EndsWith(const CString& text, const CString& tail) {
    return text.GetLength() >= tail.GetLength() && text.Right(tail.GetLength()) == tail;
}

}  // namespace

// One step of a running transfer.
class Ctrl_FileTransfer2::StepContext : public AsyContext {
public:
    // Holds ids rather than pointers, because the file or its transfer may be replaced or
    // destroyed while the call is under way.
    StepContext(CString file, CString transfer) : FileId(std::move(file)), TransferId(std::move(transfer)) {}
    CString FileId;      // the file's Id
    CString TransferId;  // its transfer's id
    CString Source;      // packing: the folder; unpacking: the target folder
    CString Base;        // packing: the peer's reachable base address of ours
};

// Carries the wish to receive across the lookup of the file. It travels as the inner Context of a
// FileContext from Receive to OnGotFileToReceive.
class Ctrl_FileTransfer2::ReceiveContext : public AsyContext {
public:
    // Frees the caller's context when no transfer started. A transfer that takes it leaves null
    // behind, which makes this delete harmless.
    ~ReceiveContext() override { delete Request.Context; }
    CString Target;
    FTRAN::ReceiveRequest Request;  // owns its context until a transfer takes it
    bool HasRequest = false;
};

// Wraps a caller's completion and context while this class waits for its own answer. It also
// serves requests that need no more than an Id and a target.
class Ctrl_FileTransfer2::FileContext : public AsyContext {
public:
    CString Id;
    CString Target;
    FileCallback Completion;
    PingCallback PingCompletion;
    // Must be swapped for null when it is passed on, or the destructor would delete it a second
    // time.
    AsyContext* Context = nullptr;  // the caller's, owned
    ~FileContext() override { delete Context; }
};

Ctrl_FileTransfer2::Ctrl_FileTransfer2() = default;
Ctrl_FileTransfer2::~Ctrl_FileTransfer2() = default;

// Fetches the modules the other methods use without a null check, so it has to run before any of
// them.
void Ctrl_FileTransfer2::Load() {
    m_proto = GetModule<IProto_FileTransfer>();
    m_store = GetModule<IStorage_FileTransfer>();
    m_engine = GetModule<IFileTransfer>();
    m_cmn = GetModule<ICmnFileService>();
    m_server = GetModule<IHttpServer>();
    m_token = GetModule<FTRAN::IFileTokenService>();
    m_dispatcher = GetModule<ITrdDispatch>();
    // Comes last because the packager is built on the dispatcher fetched just above.
    m_packager = std::make_unique<FilePackager>(m_dispatcher);
}

// Records which file and which of its transfers a call belongs to. The file must have a transfer.
// A new context is made for each asynchronous call, and Locate reads it back.
Ctrl_FileTransfer2::StepContext* Ctrl_FileTransfer2::NewStep(BaseFile& file) {
    auto* step = new StepContext(file.Id, file.Transfer->Id);
    step->m_user = reinterpret_cast<std::intptr_t>(this);
    return step;
}

// Finds the file again when an answer arrives. A null result means the file is gone or its
// transfer was dropped or replaced since the call, so callbacks return at once and a late answer
// cannot touch a newer transfer. The context must come from NewStep, as the cast is unchecked.
BaseFile* Ctrl_FileTransfer2::Locate(const AsyContext* context) {
    const auto* step = static_cast<const StepContext*>(context);
    BaseFile* file = FindFile(step->FileId);
    if (!file) return nullptr;
    if (file->Transfer && file->Transfer->Id == step->TransferId) return file;
    // An image has a partner with a transfer of its own, and the map gives just the record kept
    // under the Id. The step may belong to the other half, so the partner's transfer is compared
    // as well.
    if (file->GetType() == BaseFile::kChatImageFile) {
        BaseFile* partner = static_cast<FTRAN::ChatImageFile*>(file)->Partner();
        if (partner && partner->Transfer && partner->Transfer->Id == step->TransferId) return partner;
    }
    return nullptr;
}

// ---- sending

void Ctrl_FileTransfer2::Send(FTRAN::SendRequest& request) {
    // Builds the record, starts an upload for it and asks for a file id. The request is used up on
    // the way: its Route is moved out and its Context ends up either with the transfer or deleted.
    std::unique_ptr<FTRAN::ChatMsgFile> file;
    switch (request.Type) {
        case BaseFile::kChatImageFile: file = std::make_unique<FTRAN::ChatImageFile>(); break;
        case BaseFile::kVoiceFile: file = std::make_unique<FTRAN::VoiceFile>(); break;
        case BaseFile::kNormalFile: file = std::make_unique<FTRAN::NormalFile>(); break;
        case BaseFile::kFolderFile: file = std::make_unique<FTRAN::FolderFile>(); break;
        default:
            // No transfer will take the context of a refused request, so it is freed here, and the
            // null keeps the request from pointing at freed memory.
            delete request.Context;
            request.Context = nullptr;
            KLOG_ERROR(kCtrlFileTransfer2Tag, u"unexpected type :%d", request.Type);
            return;
    }
    file->Id = request.Id;
    file->Route = std::move(request.Route);
    file->MsgId = request.MsgId;
    file->PathRelate = request.Path;
    // The request gives a complete path, so PathRelate holds all of it and no base folder applies.
    file->PathBase = BaseFile::kWholePath;
    file->Digest = request.Digest;
    file->Addr = request.Addr;
    file->CreateTime = Poco::LocalDateTime();
    file->IsExistOnServer = false;
    if (!request.Name.IsEmpty()) {
        file->Name = request.Name;
    } else {
        CString folder;
        FileHelper::SplitFolderAndName(request.Path, folder, file->Name);
    }
    file->Size = request.Size;
    // A size of 0 means the caller did not give one, and it is measured on disk. For a folder this
    // is the size of its contents until OnPacked puts the archive's size in its place.
    if (file->Size == 0)
        file->Size = request.Type == BaseFile::kFolderFile ? FileHelper::GetFolderSize(request.Path)
                                                           : FileHelper::GetFileSize(request.Path);
    ChatFileTransfer& transfer = ChatFileTransfer::StartFor(*file);
    transfer.Direction = ChatFileTransfer::kUpload;
    transfer.Path = request.Path;
    transfer.Step = 0;
    transfer.Done = request.Done;
    // From here the transfer owns the caller's context; the request is left with null.
    transfer.Context = std::exchange(request.Context, nullptr);
    if (request.Type == BaseFile::kChatImageFile) static_cast<FTRAN::ChatImageFile&>(*file).AddPartner();

    auto found = m_files.find(file->Id);
    // A second send under the same Id replaces the record below, which destroys the old transfer.
    // Its stored row must go first, while its Id can still be read.
    if (found != m_files.end() && found->second->Transfer) m_store->DelTransfer(found->second->Transfer->Id);
    // The reference is taken before the pointer moves into the map. It stays valid because the
    // move changes the owner, not the object.
    BaseFile& held = *file;
    m_files[file->Id] = std::move(file);
    m_store->SetFile(held);
    RequestFileId(held);
}

// Re-enters a resumed transfer at its saved Step. A step that was interrupted is done again from
// its start: an upload paused at 2, for example, computes its digest once more.
void Ctrl_FileTransfer2::Continue(BaseFile& file) {
    ChatFileTransfer& t = *file.Transfer;
    if (t.Direction == ChatFileTransfer::kDownload) {
        // Downloads have the single step 5, so there is nothing else to return to.
        if (t.Step == 5) Download(file);
        return;
    }
    switch (t.Step) {
        case 0: RequestFileId(file); break;
        case 1: ChooseWay(file); break;
        case 2: ComputeDigest(file); break;
        // Starting again at the token also asks for the uploaded offset again, so bytes the server
        // already has are not sent twice.
        case 5: Upload(file); break;
        default: break;  // 3 and 4 wait for a callback
    }
}

void Ctrl_FileTransfer2::RequestFileId(BaseFile& file) {
    // What matches none of the cases below stays temporary: voice files, folders, and ordinary
    // files outside one-to-one and group chats.
    int kind = FileKind::kTemp;
    if (file.GetType() == BaseFile::kChatImageFile) kind = FileKind::kChatImage;
    else if (IsOrdinary(file) && SessionType(file) == ChatSession::kUser) kind = FileKind::kOffline;
    else if (IsOrdinary(file) && SessionType(file) == ChatSession::kGroup) kind = FileKind::kChatRoom;
    m_proto->AppFileId(kind, IProto_FileTransfer::ReplyFn(this, &Ctrl_FileTransfer2::OnFileId), NewStep(file));
}

void Ctrl_FileTransfer2::OnFileId(AsyContext* context, void* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    const auto* answer = static_cast<const TextResult*>(result);
    // The pause leaves Step at 0, so Resume asks for an id again.
    if (answer->Code != 0) {
        KLOG_ERROR(kCtrlFileTransfer2Tag, u"get file id fail");
        Pause(*file, kReasonFailed);
        return;
    }
    file->FileId = answer->Text;
    // This link from FileId to the local Id and message is what FillFromIdRelation and
    // GetMsgIdOfFile look up later, when only the FileId is known.
    if (IsOrdinary(*file) || file->GetType() == BaseFile::kFolderFile)
        m_store->SetIdRelationship({file->FileId, file->Id, AsChat(*file)->MsgId});
    // Set before the next step starts, so that a pause from here on keeps the id just received.
    file->Transfer->Step = 1;
    ChooseWay(*file);
}

void Ctrl_FileTransfer2::ChooseWay(BaseFile& file) {
    if (file.GetType() == BaseFile::kFolderFile) {
        if (CanGoPeerToPeer(file)) OfferToPeer(file);
        else Fail(file, kReasonFailed);  // a folder only travels peer to peer
        return;
    }
    // The peer hears of the file before its bytes are uploaded. No callback is given, so the
    // upload goes on whatever the answer is.
    if (IsOrdinary(file) && !PeerOf(file).IsEmpty())
        m_proto->RemoteFileSend(file, file.Addr, IProto_FileTransfer::ReplyFn(), nullptr);
    // Either value is enough to ask for an upload address, which saves reading the whole file for
    // a digest.
    if (!file.Digest.IsEmpty() || !file.Addr.IsEmpty()) {
        RequestUploadAddress(file);
    } else {
        file.Transfer->Step = 2;
        ComputeDigest(file);
    }
}

void Ctrl_FileTransfer2::ComputeDigest(BaseFile& file) {
    // The transfer's Id names the job here, and Cancel uses the same Id to stop it.
    m_cmn->GetFileDigestAsync(file.Transfer->Id, file.Transfer->Path,
                              ICmnFileService::Callback(this, &Ctrl_FileTransfer2::OnDigest), NewStep(file));
}

void Ctrl_FileTransfer2::OnDigest(AsyContext* context, void* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    const auto* digest = static_cast<const DigestResult*>(result);
    if (digest->code != 0) {
        // An error without cancellation pauses as failed, and a cancellation pauses as cancelled.
        // Reason 2 is the exception: the transfer is left exactly as it is.
        if (digest->cancelled == 0) Pause(*file, kReasonFailed);
        else if (digest->reason != 2) Pause(*file, kReasonCancelled);
        return;
    }
    file->Digest = digest->digest;
    RequestUploadAddress(*file);
}

void Ctrl_FileTransfer2::RequestUploadAddress(BaseFile& file) {
    // The file is described by digest, address or both, since ChooseWay may have skipped the
    // digest. The chat decides which receiver field is filled: Receiver for one user, ChatRoomJid
    // for a group. Other files keep the defaults of the arguments.
    AppFileUploadArgs args;
    args.FileId = file.FileId;
    args.Name = file.Name;
    args.Size = file.Size;
    args.Digest = file.Digest;
    args.Url = file.Addr;
    if (file.GetType() == BaseFile::kChatImageFile) {
        args.Kind = FileKind::kChatImage;
    } else if (IsOrdinary(file) && SessionType(file) == ChatSession::kUser) {
        args.Kind = FileKind::kOffline;
        args.Receiver = AsChat(file)->Route->GetSession().GetId();
    } else if (IsOrdinary(file) && SessionType(file) == ChatSession::kGroup) {
        args.Kind = FileKind::kChatRoom;
        args.ChatRoomJid = AsChat(file)->Route->GetSession().GetId();
    }
    m_proto->AppFileUpload(args, IProto_FileTransfer::ReplyFn(this, &Ctrl_FileTransfer2::OnUploadAddress),
                           NewStep(file));
}

void Ctrl_FileTransfer2::OnUploadAddress(AsyContext* context, void* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    const auto* answer = static_cast<const UploadAddressResult*>(result);
    // Step is still 1 or 2 here, so Resume repeats the way that led to this request.
    if (answer->Code != 0) {
        Pause(*file, kReasonFailed);
        return;
    }
    file->Transfer->Url = answer->Url;
    // The server already has the contents, so the transfer succeeds without sending a byte and
    // takes the address given.
    if (answer->IsExist) {
        file->Addr = answer->Url;
        Succeed(*file);
        return;
    }
    // The address is now kept in the transfer, so a resumed upload starts at Upload and does not
    // ask for another one.
    file->Transfer->Step = 5;
    Upload(*file);
}

void Ctrl_FileTransfer2::Upload(BaseFile& file) {
    m_token->GetToken(FTRAN::IFileTokenService::Callback(this, &Ctrl_FileTransfer2::OnUploadToken), NewStep(file));
}

void Ctrl_FileTransfer2::OnUploadToken(AsyContext* context, const FileTokenResult* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    // Just the outcome counts at this point: without a token the upload pauses, and with one it
    // goes on to the offset.
    if (result->code != 0) {
        Pause(*file, kReasonFailed);
        return;
    }
    m_cmn->QueryUploadedOffset(file->Transfer->Url, FileUrl::Callback(this, &Ctrl_FileTransfer2::OnGotOffset),
                               NewStep(*file));
}

void Ctrl_FileTransfer2::OnGotOffset(AsyContext* context, const FileUrl::Result* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    ChatFileTransfer& t = *file->Transfer;
    std::int64_t offset = result->offset;
    // An unknown offset does not stop the upload; it starts from the first byte. With a known
    // offset of 400 in a file of 1000 bytes, the remaining 600 are sent.
    if (result->code != 0) {
        KLOG_WARN(kCtrlFileTransfer2Tag, u"get uploaded bytes failure: %s", t.Url);
        offset = 0;
    }
    m_engine->Upload(t.Id, t.Path, t.Url, static_cast<std::uint64_t>(offset),
                     IFileTransfer::Callback(this, &Ctrl_FileTransfer2::OnUploadEnd), NewStep(*file));
}

void Ctrl_FileTransfer2::OnUploadEnd(AsyContext* context, void* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    const HttpTransferJob* job = static_cast<const FileTransferDone*>(result)->job;
    // Without a job there is neither a status nor a byte count to read, so this has to be ruled
    // out first.
    if (!job) {
        Pause(*file, kReasonFailed);
        return;
    }
    file->Transfer->TransferedSize = static_cast<std::int64_t>(job->CurrentSize);
    // Dropping the refused token lets the next Resume fetch a new one. The upload itself is not
    // repeated here; it pauses further down.
    if (job->HttpStatus == 401) m_token->ClearTokens();
    // Both conditions are needed. If 600 of 1000 bytes went out, or all of them did but the job
    // reports another code, the transfer pauses and can be resumed.
    if (file->Transfer->TransferedSize == file->Size && job->Code == HttpTransferJob::kCopied) {
        CString id, url;
        // A finished upload whose answer names no address is not on the server in any usable way.
        if (!m_cmn->GetDownloadUrl(job->Body, id, url) || url.IsEmpty()) {
            KLOG_ERROR(kCtrlFileTransfer2Tag, u"upload answer without address: %s", file->Id);
            Pause(*file, kReasonFailed);
            return;
        }
        file->Addr = url;
        Succeed(*file);
        return;
    }
    Pause(*file, ReasonOf(job->Code));
}

// ---- peer to peer

void Ctrl_FileTransfer2::OfferToPeer(BaseFile& file) {
    // Marks the transfer as direct. This later decides which notices are sent and keeps
    // EndTransfer from recording a copy on the server.
    file.Transfer->IsOnline = true;
    Changed(file);
    // Before anything is packed, the peer's PC client is asked which of our addresses it can
    // reach.
    Ping(FullJid(PeerOf(file), VizDefine::kResourcePc).ToString(),
         PingCallback(this, &Ctrl_FileTransfer2::OnOfferPinged), NewStep(file));
}

void Ctrl_FileTransfer2::OnOfferPinged(AsyContext* context, PingResult* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    // A direct offer that cannot start fails instead of pausing, so there is nothing to resume.
    // The signal comes after Fail, and its listeners see a file without a transfer.
    if (result->code != 0 || result->addresses.empty()) {
        Fail(*file, kReasonFailed);
        OnlineSendFailed.Emit(file);
        return;
    }
    ChatFileTransfer& t = *file->Transfer;
    // Step 3 stands for packing. Continue has no action for it, and Cancel ends the transfer
    // outright.
    t.Step = 3;
    Changed(*file);
    auto* step = NewStep(*file);
    // The folder's path must be saved before t.Path is changed to the archive's below, or it would
    // be lost to the packer.
    step->Source = t.Path;
    // The first address the peer reached is used, and OnPacked publishes the archive under it.
    step->Base = result->addresses.front();
    // The new GUID in the name keeps two packings of the same folder from writing to one archive.
    const CString archive = CurrentUserOrEmpty().fileRecvFolder + Utility::NewGuidString() + u".tar";
    t.Path = archive;
    m_packager->Pack(step->Source, archive, FilePackager::Callback(this, &Ctrl_FileTransfer2::OnPacked), step);
}

void Ctrl_FileTransfer2::OnPacked(AsyContext* context, int* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    ChatFileTransfer& t = *file->Transfer;
    if (*result != 0) {
        Fail(*file, kReasonFailed);
        OnlineSendFailed.Emit(file);
        return;
    }
    // The peer receives the archive, so its size replaces that of the folder.
    file->Size = FileHelper::GetFileSize(t.Path);
    OnlineFile offer;
    offer.FileId = file->FileId;
    // The URL in the offer is read after this call, so publishing has to come before the address
    // is stored and sent to the peer.
    m_server->Publish(PublishedEndpoint{t.Path, CString(), CString(), file->Size}, offer,
                      static_cast<StepContext*>(context)->Base);
    file->Addr = offer.Url;
    t.Step = 1;
    Changed(*file);
    m_proto->OnlineFileSend(*file, IProto_FileTransfer::ReplyFn(this, &Ctrl_FileTransfer2::OnOfferSent),
                            NewStep(*file));
}

void Ctrl_FileTransfer2::OnOfferSent(AsyContext* context, void* result) {
    BaseFile* file = Locate(context);
    // An accepted offer needs no action here; a refused one ends the transfer. The file is tested
    // first because the transfer may have ended in the meantime.
    if (file && static_cast<const ProtoCodeResult*>(result)->Code != 0) Fail(*file, kReasonFailed);
}

// Asks a peer which of our HTTP server's addresses it can reach. Each base address gets "ping/"
// added for the test, and OnPinged cuts that off again. The wrapper owns the caller's context
// until the answer comes.
void Ctrl_FileTransfer2::Ping(const CString& peer, PingCallback completion, AsyContext* context) {
    std::vector<CString> addresses = m_server->GetBaseUrls();
    for (CString& a : addresses) a += u"ping/";
    auto* c = new FileContext;
    c->PingCompletion = completion;
    c->Context = context;
    m_proto->PingHttpServer(peer, addresses, IProto_FileTransfer::ReplyFn(this, &Ctrl_FileTransfer2::OnPinged), c);
}

void Ctrl_FileTransfer2::OnPinged(AsyContext* context, void* result) {
    auto* c = static_cast<FileContext*>(context);
    // The global type is the protocol's answer; the unqualified PingResult below is this class's
    // own, which callers receive.
    const auto* answer = static_cast<const ::PingResult*>(result);
    PingResult reached;
    if (answer->Code == 0) {
        for (const CString& a : answer->Addresses) {
            // Everything before the first "ping" is the base address, so base plus "ping/" turns
            // back into base. An entry without that word is skipped.
            const int at = a.Find(u"ping");
            if (at >= 0) reached.addresses.push_back(a.Left(at));
        }
    }
    // A good answer that names no usable address is still reported as a failure.
    reached.code = reached.addresses.empty() ? -1 : 0;
    // The caller's context leaves the wrapper here, so the wrapper's destructor will not delete it
    // as well. The result lives on this stack frame and is valid just during the call.
    CompleteRequest(c->PingCompletion, std::exchange(c->Context, nullptr), &reached);
}

// ---- receiving

void Ctrl_FileTransfer2::Receive(const CString& id, const CString& target, const FTRAN::ReceiveRequest* request) {
    KLOG_INFO(kCtrlFileTransfer2Tag, u"receive file : id = %s", id);
    auto* c = new FileContext;
    c->Id = id;
    c->Target = target;
    auto* receive = new ReceiveContext;
    receive->Target = target;
    if (request) {
        // The copy shares the caller's Context pointer and takes over its ownership, so the caller
        // must not delete it after this call.
        receive->Request = *request;
        receive->HasRequest = true;
    }
    c->Context = receive;
    // The file may not be in memory yet, so the download starts in the callback.
    GetFileAsync(id, FileCallback(this, &Ctrl_FileTransfer2::OnGotFileToReceive), c);
}

void Ctrl_FileTransfer2::OnGotFileToReceive(AsyContext* context, FileResult* result) {
    auto* c = static_cast<FileContext*>(context);
    // The receive context stays owned by the wrapper, so each early return below leaves it, and
    // the caller's context inside it, to be freed with the wrapper.
    auto* receive = static_cast<ReceiveContext*>(c->Context);
    BaseFile* file = result->file;
    if (!file) {
        KLOG_WARN(kCtrlFileTransfer2Tag, u"file not found when try to download: %s", c->Id);
        return;
    }
    // With WantMain at 0 the partner image is meant. It may not exist, which is why the file is
    // tested for null a second time. Without a request the record from the map is used.
    if (file->GetType() == BaseFile::kChatImageFile && receive->HasRequest && receive->Request.WantMain == 0)
        file = static_cast<FTRAN::ChatImageFile*>(file)->Partner();
    if (!file) {
        KLOG_WARN(kCtrlFileTransfer2Tag, u"file is null when try to download: %s", c->Id);
        return;
    }
    if (file->Transfer && !file->Transfer->IsPaused) {
        // A second download would write the same file while the first still runs.
        KLOG_WARN(kCtrlFileTransfer2Tag, u"transfer running when try to download: %s", c->Id);
        return;
    }
    const CurrentUserInfo user = CurrentUserOrEmpty();
    CString target = receive->Target;
    if (target.IsEmpty()) {
        // Names come from the sender: only their last part, made safe, is joined to our folders.
        const CString name = FileHelper::SafeFileName(file->Name);
        // Pictures and voice go to temporary folders under GUID names. Ordinary files and folders
        // keep a readable name, made unique within the receive folder so that an existing item is
        // not overwritten.
        switch (file->GetType()) {
            case BaseFile::kChatImageFile:
            case BaseFile::kNewsFile: target = user.imageTempFolder + FileHelper::MakeGuidFileName(name); break;
            case BaseFile::kVoiceFile: target = user.voiceTempFolder + FileHelper::MakeGuidFileName(name); break;
            case BaseFile::kNormalFile:
                target = user.fileRecvFolder + FileHelper::GetUniqueFileName(name, user.fileRecvFolder);
                break;
            case BaseFile::kFolderFile:
                target = user.fileRecvFolder + FileHelper::GetUniqueFolderName(name, user.fileRecvFolder);
                break;
            default:
                KLOG_ERROR(kCtrlFileTransfer2Tag, u"unexpected file type when find default path: %s", c->Id);
                return;
        }
    }
    // Starts after all the checks, so a refused request leaves no half-made transfer on the file.
    ChatFileTransfer& t = ChatFileTransfer::StartFor(*file);
    t.Direction = ChatFileTransfer::kDownload;
    t.Url = file->Addr;
    t.Path = target;
    t.Step = 5;
    // A file the server does not have can come only from the peer, so this choice makes the
    // download direct.
    t.IsOnline = !file->IsExistOnServer;
    t.Done = receive->Request.Done;
    t.Context = std::exchange(receive->Request.Context, nullptr);
    Changed(*file);
    // The main image is fetched as the small picture and its partner as the large one. News
    // pictures are fetched large.
    if (file->GetType() == BaseFile::kChatImageFile)
        UrlHelper::SetQueryParam(t.Url, u"thumbnail", static_cast<FTRAN::ChatImageFile*>(file)->IsMain() ? u"small" : u"large");
    else if (file->GetType() == BaseFile::kNewsFile)
        UrlHelper::SetQueryParam(t.Url, u"thumbnail", u"large");
    Download(*file);
}

void Ctrl_FileTransfer2::Download(BaseFile& file) {
    // The token is the file service's: it goes to the service's addresses only, never to a peer or to
    // another host a message names.
    VizHelper::ResolveFileUrl(file.Transfer->Url, CString());
    // This test needs the resolved address, so the order of the two calls matters. Direct
    // downloads and other hosts begin without a token.
    if (file.Transfer->IsOnline || !VizHelper::IsFileServiceUrl(file.Transfer->Url, false)) {
        BeginDownloadTransfer(file);
        return;
    }
    m_token->GetToken(FTRAN::IFileTokenService::Callback(this, &Ctrl_FileTransfer2::OnDownloadToken), NewStep(file));
}

void Ctrl_FileTransfer2::OnDownloadToken(AsyContext* context, const FileTokenResult* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    if (result->code != 0) {
        KLOG_ERROR(kCtrlFileTransfer2Tag, u"get token fail when try to download: %s", file->Id);
        Pause(*file, kReasonFailed);
        return;
    }
    // The token becomes part of the address itself, which is why the log line in
    // BeginDownloadTransfer passes the address through LoggableUrl.
    UrlHelper::SetQueryParam(file->Transfer->Url, u"token", result->token);
    BeginDownloadTransfer(*file);
}

void Ctrl_FileTransfer2::BeginDownloadTransfer(BaseFile& file) {
    ChatFileTransfer& t = *file.Transfer;
    VizHelper::ResolveFileUrl(t.Url, CString());
    KLOG_INFO(kCtrlFileTransfer2Tag, u"begin download transfer: ptr = %d, id = %s, url = %s",
              static_cast<int>(file.GetType()), file.Id, HttpHelper::LoggableUrl(t.Url));
    // A folder arrives as one archive. The test keeps a resumed download from adding the ending
    // twice: "docs" becomes "docs.tar" and then stays so.
    if (file.GetType() == BaseFile::kFolderFile && !EndsWith(t.Path, u".tar")) t.Path += u".tar";
    // The bytes counted so far are the starting point. After a break at 600 of 1000, a resumed
    // download asks for the rest from 600.
    m_engine->Download(t.Id, t.Path, t.Url, static_cast<std::uint64_t>(t.TransferedSize), 0,
                       IFileTransfer::Callback(this, &Ctrl_FileTransfer2::OnDownloadEnd), NewStep(file));
}

void Ctrl_FileTransfer2::OnDownloadEnd(AsyContext* context, void* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    ChatFileTransfer& t = *file->Transfer;
    KLOG_INFO(kCtrlFileTransfer2Tag, u"download break : id = %s", file->Id);
    const auto* done = static_cast<const FileTransferDone*>(result);
    const HttpTransferJob* job = done->job;
    // A refused token is renewed a few times in a row, for downloads that carry one; then the download
    // fails as any other.
    if (job && job->HttpStatus == 401 && !t.IsOnline && VizHelper::IsFileServiceUrl(t.Url, false) &&
        t.TokenRenewals < VizHelper::kMaxTokenRenewals) {
        // Counting before the new attempt bounds the loop from Download back to here, even if each
        // new token is refused too.
        ++t.TokenRenewals;
        m_token->ClearTokens();
        Download(*file);
        return;
    }
    // Success ends the run of refusals, so the count covers consecutive ones.
    if (done->result == 0) t.TokenRenewals = 0;
    // A size the message did not give is filled in from the job's total.
    if (job && file->Size == 0) file->Size = static_cast<std::int64_t>(job->TotalSize);
    if (job) t.TransferedSize = static_cast<std::int64_t>(job->CurrentSize);
    if (done->result == 0) {
        if (file->GetType() == BaseFile::kFolderFile) {
            // Unpacked into the folder the archive stands for, so that no item lands beside it.
            const CString folder = t.Path.Left(t.Path.GetLength() - 4);
            auto* step = NewStep(*file);
            step->Source = folder;
            m_packager->UnPack(t.Path, folder, FilePackager::Callback(this, &Ctrl_FileTransfer2::OnUnpacked), step);
            return;
        }
        // The path is set before Succeed, because that is where the file is stored.
        file->PathBase = BaseFile::kWholePath;
        file->PathRelate = t.Path;
        Succeed(*file);
        return;
    }
    // Without a job there is no code to read, so kOther stands in for it.
    const int reason = ReasonOf(job ? job->Code : HttpTransferJob::kOther);
    // A download from the service pauses and can go on later. A direct one fails, unless the user
    // asked to switch to offline; then the transfer is left in place.
    if (!t.IsOnline) Pause(*file, reason);
    else if (!t.OfflineRequested) Fail(*file, reason);
}

void Ctrl_FileTransfer2::OnUnpacked(AsyContext* context, int* result) {
    BaseFile* file = Locate(context);
    if (!file) return;
    if (*result != 0) {
        KLOG_ERROR(kCtrlFileTransfer2Tag, u"unpack fail: %s", file->Id);
        Fail(*file, kReasonFailed);
        return;
    }
    std::error_code ec;
    // The error code overload does not throw, and its result is ignored: an archive that cannot be
    // deleted does not spoil a folder already unpacked.
    std::filesystem::remove(std::filesystem::path(StringHelper::WideToUtf8(file->Transfer->Path)), ec);
    file->PathBase = BaseFile::kWholePath;
    // For unpacking, Source holds the target folder, which becomes the file's path in place of the
    // deleted archive.
    file->PathRelate = static_cast<StepContext*>(context)->Source;
    Succeed(*file);
}

// ---- ends of a transfer

void Ctrl_FileTransfer2::EndTransfer(BaseFile& file, int reason, int code) {
    // Copies the outcome from the transfer to the file, because Fail and Succeed destroy the
    // transfer right afterwards. Code 0 means success; with other codes the reason is kept.
    ChatFileTransfer& t = *file.Transfer;
    file.HasResult = true;
    file.IsOnline = t.IsOnline;
    file.Direct = t.Direction;
    if (code == 0) {
        file.IsSuccess = true;
        // A direct transfer goes from client to client, so its success says nothing about a copy
        // on the server.
        if (!t.IsOnline) file.IsExistOnServer = true;
    } else {
        file.FailReason = reason;
    }
    // Comes last, so the file's own fields already show the outcome when the transfer finishes.
    t.Finish(code);
}

void Ctrl_FileTransfer2::SendRemoteState(BaseFile& file, bool isEnd, bool isSuccess) {
    const CString peer = PeerOf(file);
    // These notices concern ordinary files in a chat with another user. For the rest the call does
    // nothing, so callers need not check.
    if (peer.IsEmpty() || !IsOrdinary(file)) return;
    m_proto->UpdateRemoteState(RemoteStateArgs{file.FileId, peer, isEnd, isSuccess}, IProto_FileTransfer::ReplyFn(),
                               nullptr);
}

void Ctrl_FileTransfer2::Pause(BaseFile& file, int reason) {
    ChatFileTransfer& t = *file.Transfer;
    // Set before the transfer is stored, so the stored copy also counts as paused and Resume
    // accepts it.
    t.IsPaused = true;
    m_store->SetTransfer(t);
    EndTransfer(file, reason, -1);
    m_store->SetFile(file);
    // The peer hears about interrupted uploads, not downloads. An offline upload reports an
    // unsuccessful end; a direct one reports its online state as false, unless it is at step 5.
    if (t.Direction == ChatFileTransfer::kUpload) {
        if (!t.IsOnline) SendRemoteState(file, true, false);
        else if (t.Step != 5 && !PeerOf(file).IsEmpty())
            m_proto->UpdateOnlineState(OnlineStateArgs{file.FileId, PeerOf(file), false}, IProto_FileTransfer::ReplyFn(),
                                       nullptr);
    }
    Changed(file);
}

void Ctrl_FileTransfer2::DropTransfer(BaseFile& file) {
    // The stored row is deleted by the transfer's Id, so this must come before the reset.
    // Afterwards, references to the transfer are invalid and answers still on their way no longer
    // match in Locate.
    m_store->DelTransfer(file.Transfer->Id);
    file.Transfer.reset();
}

void Ctrl_FileTransfer2::Fail(BaseFile& file, int reason) {
    // The outcome is read from the transfer, so it must be recorded before the transfer is
    // dropped. Storing the file comes last and saves the final state. Unlike a pause, this cannot
    // be resumed.
    EndTransfer(file, reason, -1);
    DropTransfer(file);
    m_store->SetFile(file);
    Changed(file);
}

void Ctrl_FileTransfer2::Succeed(BaseFile& file) {
    ChatFileTransfer& t = *file.Transfer;
    const bool offline = !t.IsOnline;
    const int direction = t.Direction;
    EndTransfer(file, 0, 0);
    if (offline && direction == ChatFileTransfer::kUpload) SendRemoteState(file, true, true);
    // Downloading an ordinary file from the service is confirmed to the server, with one message
    // for one-to-one chats and another for groups. Images, voice files and direct transfers are
    // not confirmed.
    if (offline && direction == ChatFileTransfer::kDownload && IsOrdinary(file)) {
        if (SessionType(file) == ChatSession::kUser)
            m_proto->ReceivedOfflineFile(file.FileId, IProto_FileTransfer::ReplyFn(), nullptr);
        else if (SessionType(file) == ChatSession::kGroup)
            m_proto->DownloadedChatRoomShared(file.FileId, IProto_FileTransfer::ReplyFn(), nullptr);
    }
    DropTransfer(file);
    m_store->SetFile(file);
    Changed(file);
}

// ---- user actions

void Ctrl_FileTransfer2::ToOnline(const CString& id, const CString& target) {
    BaseFile* file = FindFile(id);
    if (!file) {
        KLOG_WARN(kCtrlFileTransfer2Tag, u"file not found when to online: %s", id);
        return;
    }
    if (!file->Transfer) {
        KLOG_WARN(kCtrlFileTransfer2Tag, u"transfer not found when to online: %s", id);
        return;
    }
    // Asks the other side to pass the file directly. The download itself starts in OnToOnline once
    // the request is accepted.
    file->Transfer->OnlineRequested = true;
    auto* c = new FileContext;
    c->Id = id;
    c->Target = target;
    m_proto->ToOnline(PeerOf(*file), file->FileId, IProto_FileTransfer::ReplyFn(this, &Ctrl_FileTransfer2::OnToOnline), c);
    Changed(*file);
}

void Ctrl_FileTransfer2::OnToOnline(AsyContext* context, void* result) {
    auto* c = static_cast<FileContext*>(context);
    // Looked up again by Id, because the record may have changed while the request was under way.
    BaseFile* file = FindFile(c->Id);
    if (!file) return;
    if (static_cast<const ProtoCodeResult*>(result)->Code != 0) {
        KLOG_WARN(kCtrlFileTransfer2Tag, u"remote not respones req when to online: %s", c->Id);
        ToOnlineFailed.Emit(file);
        return;
    }
    // Passes no request, so the new download has no completion callback. Receive still applies its
    // own checks and refuses while a transfer is running.
    Receive(file->Id, c->Target, nullptr);
}

void Ctrl_FileTransfer2::ToOffline(const CString& id) {
    BaseFile* file = FindFile(id);
    if (!file) return KLOG_WARN(kCtrlFileTransfer2Tag, u"file not found when to offline: %s", id);
    if (!file->Transfer) return KLOG_WARN(kCtrlFileTransfer2Tag, u"transfer not found when to offline: %s", id);
    if (!file->Transfer->IsOnline)
        return KLOG_WARN(kCtrlFileTransfer2Tag, u"transfer is not online when to offline: %s", id);
    // Tells OnDownloadEnd that a break in the direct download is expected, so it does not fail the
    // transfer.
    file->Transfer->OfflineRequested = true;
    auto* c = new FileContext;
    c->Id = id;
    m_proto->ToOffline(PeerOf(*file), file->FileId, IProto_FileTransfer::ReplyFn(this, &Ctrl_FileTransfer2::OnToOffline),
                       c);
}

void Ctrl_FileTransfer2::OnToOffline(AsyContext* context, void* result) {
    if (static_cast<const ProtoCodeResult*>(result)->Code != 0)
        KLOG_WARN(kCtrlFileTransfer2Tag, u"peer refuse or net error when to offline: %s",
                  static_cast<FileContext*>(context)->Id);
}

void Ctrl_FileTransfer2::Cancel(const CString& id) {
    BaseFile* file = FindFile(id);
    if (!file) {
        KLOG_WARN(kCtrlFileTransfer2Tag, u"file not found when cancel: %s", id);
        return;
    }
    if (!file->Transfer) {
        // With nothing running there is nothing to stop, but the file still gets a recorded end.
        MarkNeverEnded(*file);
        return;
    }
    ChatFileTransfer& t = *file->Transfer;
    switch (t.Step) {
        // Steps 1 and 3 have no job that is cancelled by Id, so the transfer is ended at once. A
        // packing or server answer that arrives later no longer matches in Locate.
        case 1:
        case 3: Fail(*file, kReasonCancelled); break;
        // This just asks for the stop. The transfer ends in OnDigest, when the cancelled result
        // arrives.
        case 2: m_cmn->CancelDigest(t.Id, 1); break;
        case 5:
            if (t.IsOnline && t.Direction == ChatFileTransfer::kUpload) m_server->Unpublish(file->FileId);
            else m_engine->Cancel(t.Id, 1);
            break;
        default: break;
    }
}

// Writes a cancelled end directly on the file, since EndTransfer needs a transfer and there is
// none. Used by Cancel and for stored files that show no result.
void Ctrl_FileTransfer2::MarkNeverEnded(BaseFile& file) {
    file.HasResult = true;
    file.IsOnline = false;
    file.FailReason = kReasonCancelled;
    file.Direct = BaseFile::kDownload;
    m_store->SetFile(file);
    Changed(file);
}

void Ctrl_FileTransfer2::Reset(const CString& id) {
    BaseFile* file = FindFile(id);
    if (!file) return KLOG_WARN(kCtrlFileTransfer2Tag, u"file not found when reset: %s", id);
    if (file->Transfer) return KLOG_WARN(kCtrlFileTransfer2Tag, u"transfer not null when reset: %s", id);
    // A file the server has loses its old result and looks untouched again. Without a server copy
    // it gets a result with its own reason instead.
    if (file->IsExistOnServer) {
        file->HasResult = false;
    } else {
        file->HasResult = true;
        file->FailReason = kReasonReset;
    }
    m_store->SetFile(*file);
    Changed(*file);
}

void Ctrl_FileTransfer2::Resume(const CString& id, ChatFileTransfer::DoneCallback done, AsyContext* context) {
    BaseFile* file = FindFile(id);
    // Takes ownership at once, so each early return below frees the context.
    std::unique_ptr<AsyContext> owned(context);
    if (!file) return KLOG_WARN(kCtrlFileTransfer2Tag, u"file not found when resume: %s", id);
    if (!file->Transfer) return KLOG_WARN(kCtrlFileTransfer2Tag, u"file has no transfer when resume: %s", id);
    ChatFileTransfer& t = *file->Transfer;
    if (!t.IsPaused) return KLOG_WARN(kCtrlFileTransfer2Tag, u"transfer is not pause when resume: %s", id);
    // The transfer still holds the context from before the pause. It must be freed before the new
    // one takes its place, or it would leak.
    delete t.Context;
    t.Done = done;
    t.Context = owned.release();
    t.IsPaused = false;
    // The peer was told of the end when the upload paused, so it now hears that the upload is
    // running again.
    if (t.Direction == ChatFileTransfer::kUpload && !t.IsOnline) SendRemoteState(*file, false, true);
    Changed(*file);
    Continue(*file);
}

// ---- the map and the store

FTRAN::BaseFile* Ctrl_FileTransfer2::FindFile(const CString& id) {
    // Searches memory only. The pointer belongs to the map and is valid until the record is
    // replaced there.
    auto it = m_files.find(id);
    return it == m_files.end() ? nullptr : it->second.get();
}

void Ctrl_FileTransfer2::Adopt(std::unique_ptr<BaseFile> file) {
    // A stored file that is neither on the server nor finished is given a cancelled end, so it
    // does not look as if it were still waiting.
    if (!file->ExistsOnServer() && !file->HasResult) MarkNeverEnded(*file);
    // The Id is copied first because the file pointer is empty once it has been moved into the
    // map. An existing record under that Id is kept by emplace.
    const CString id = file->Id;
    m_files.emplace(id, std::move(file));
}

void Ctrl_FileTransfer2::GetFileAsync(const CString& id, FileCallback completion, AsyContext* context) {
    // A file in memory completes the request without asking the store. The result is a local
    // variable, so the completion must not keep its address.
    if (BaseFile* found = FindFile(id)) {
        FileResult r{0, found};
        CompleteRequest(completion, context, &r);
        return;
    }
    auto* c = new FileContext;
    c->Id = id;
    c->Completion = completion;
    c->Context = context;
    m_store->GetFileAsync(id, IStorage_FileTransfer::FileCallback(this, &Ctrl_FileTransfer2::OnStoreFile), c);
}

void Ctrl_FileTransfer2::OnStoreFile(AsyContext* context, IStorage_FileTransfer::FileResult* read) {
    auto* c = static_cast<FileContext*>(context);
    // The file may have entered the map while the store was reading. The record in use then wins
    // and the one just read is discarded.
    if (read->code == 0 && read->file && !FindFile(c->Id)) Adopt(std::move(read->file));
    // Looking it up again gives the right record in either case, and null if the store had none.
    BaseFile* file = FindFile(c->Id);
    FileResult r{file ? 0 : -1, file};
    CompleteRequest(c->Completion, std::exchange(c->Context, nullptr), &r);
}

FTRAN::BaseFile* Ctrl_FileTransfer2::GetFile(const CString& id) {
    // Asks the store on the calling thread only when memory has no record, so a miss here blocks
    // until the read is done.
    if (BaseFile* found = FindFile(id)) return found;
    KLOG_INFO(kCtrlFileTransfer2Tag, u"synchronous get file in database");
    std::unique_ptr<BaseFile> read;
    if (m_store->GetFile(id, read) != 0 || !read) return nullptr;
    Adopt(std::move(read));
    return FindFile(id);
}

FileTransferLimits& Ctrl_FileTransfer2::GetLimits() {
    // The copy is made on the first call, and the caller gets a reference to it. Changes made
    // through that reference leave m_limits as it was.
    if (!m_limitsCopy) m_limitsCopy = m_limits;
    return *m_limitsCopy;
}

void Ctrl_FileTransfer2::HandleChatMsgEmbeddedFile(std::unique_ptr<BaseFile> file) {
    if (!file) return;
    const CString id = file->Id;
    BaseFile* held = FindFile(id);
    std::unique_ptr<BaseFile> stored;
    // Memory comes first because its record is the current one; the store is read just for files
    // not loaded yet.
    if (!held) m_store->GetFile(id, stored);
    BaseFile* old = held ? held : stored.get();
    if (!old) {
        m_store->SetFile(*file);
        m_files.emplace(id, std::move(file));
        return;
    }
    // The same address means the message arrived again. The old record is kept with its local
    // state, such as path and result, and the new one is discarded.
    if (old->Addr == file->Addr) {
        if (stored) m_files.emplace(id, std::move(stored));
        return;
    }
    m_store->SetFile(*file);
    // A changed address makes the old transfer pointless, since its bytes belong to the former
    // one.
    if (old->Transfer) DropTransfer(*old);
    if (held) {
        // The record in use keeps its address in memory; it takes the new contents.
        file->CopyTo(*held);
        Changed(*held);
    } else {
        BaseFile& added = *file;
        m_files.emplace(id, std::move(file));
        Changed(added);
    }
}

void Ctrl_FileTransfer2::FillFromIdRelation(BaseFile& file) {
    IdRelation relation;
    // An unknown FileId leaves the file unchanged, so the caller has to look at its Id to see
    // whether a link was found.
    if (m_store->GetIdRelationship(file.FileId, relation) != 0) return;
    file.Id = relation.Id;
    if (file.IsChatMsgFile()) static_cast<FTRAN::ChatMsgFile&>(file).MsgId = relation.MsgId;
}

CString Ctrl_FileTransfer2::GetMsgIdOfFile(const CString& fileId) {
    IdRelation relation;
    // An empty text means that no link was stored for this FileId.
    return m_store->GetIdRelationship(fileId, relation) == 0 ? relation.MsgId : CString();
}

void Ctrl_FileTransfer2::DelFile(DoneCallback completion, AsyContext* context) {
    struct Ctx {
        DoneCallback completion;
        AsyContext* context;
        ~Ctx() { delete context; }
    };
    DispatchTask(m_dispatcher, LogicalThread::Store, std::make_unique<Ctx>(Ctx{completion, context}), [](Ctx&) {},
                 LogicalThread::UI, [](Ctx& c) {
                     if (!c.completion.empty()) c.completion(c.context);
                 });
}
