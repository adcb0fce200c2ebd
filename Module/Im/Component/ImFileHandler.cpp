/*
 * Ties the files in chat messages to their transfers. m_msgs keeps a copy of a message under its
 * file's record key, the item id or that id plus "_thumbnail"; notices from the file controller
 * carry the same key and so find their message again. A send prepares the item, gives it a new id,
 * remembers the message and then starts the transfer; OnFileChanged writes the upload's results
 * into the kept copy and raises PartsDone and FileChanged. Receiving needs a message remembered
 * earlier. This state has no lock and belongs to the user-interface thread.
 */
#include "Module/Im/Component/ImFileHandler.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Module/File/IFileProto.h"
#include "Module/HandleReqContext.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "Module/Service/VizRecords.h"
#include "base/FileHelper.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "base/media/MediaHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"

namespace {

constexpr const char* kImFileHandlerTag = "imfile";
// Serves twice: it turns an item id into the record key of its thumbnail, and it goes into the
// thumbnail's file name.
constexpr char16_t kThumbnail[] = u"_thumbnail";
// A thumbnail's name adds kThumbnail and at most ".png" to the name.
constexpr std::size_t kThumbnailSuffixBytes = sizeof kThumbnail / sizeof kThumbnail[0] - 1 + 4;
// Added to the record id when a server upload is announced to the peer; OnToOnlineRequested cuts
// it off again before it looks for the message.
constexpr char16_t kRemote[] = u"_remote";

// Fields of short-video items, which name their file in lower case.
namespace VideoField {
constexpr char16_t kId[] = u"id";
constexpr char16_t kDigest[] = u"digest";
constexpr char16_t kDownloadUrl[] = u"downloadURL";
constexpr char16_t kThumbnailId[] = u"thumbnailId";
constexpr char16_t kThumbnailUrl[] = u"thumbnailURL";
constexpr char16_t kLength[] = u"length";
constexpr char16_t kThumbnailSize[] = u"thumbnailSize";
constexpr char16_t kThumbnailWidth[] = u"thumbnailWidth";
constexpr char16_t kThumbnailHeight[] = u"thumbnailHeight";
}  // namespace VideoField

// A download ends at step 6 and an upload at step 15. The step says nothing of the outcome:
// Finished tells success from failure.
bool Ended(int step) { return step == 6 || step == 15; }
bool Is(const ImItem& item, const char16_t* type) { return item.GetType() == type; }
bool IsTrue(const CString& flag) { return flag == kImTrue; }
const char16_t* Flag(bool value) { return value ? kImTrue : kImFalse; }
std::int64_t Int64Of(const CString& text) { return StringHelper::CStringToInt64(text.GetString()); }
bool HasThumbnailMark(const CString& id) { return id.Find(kThumbnail) >= 0; }

// The address an upload went to (for a local-network upload, where the peer fetches it).
CString UploadAddr(const FileInfo& file) {
    return file.Process.TransferUrl.IsEmpty() ? file.Url : file.Process.TransferUrl;
}

// `remote` travels in Extra, and an end step with `success` false records a failed transfer. Path,
// Url and Digest are left at their defaults, so a caller that has them sets them afterwards.
FileSetRequest SetRequest(const CString& id, int type, bool online, bool remote, int step, bool success, int reason) {
    FileSetRequest r;
    r.Id = id;
    r.Type = type;
    r.Online = online;
    r.Extra = remote;
    r.Step = step;
    r.Finished = success ? 1 : 0;
    r.Error = reason;
    return r;
}

}  // namespace

// Posted tasks hold this weakly. Once the handler is destroyed the pointer has expired, and a task
// still in the queue does nothing instead of calling into a dead object.
struct ImFileHandler::Life {
    ImFileHandler* handler;
};

// Holds a caller's completion and context until the caller is answered (or the request is dropped).
class ImFileHandler::CallerContext : public AsyContext {
public:
    CallerContext(ReplyFn done, AsyContext* context) : m_done(done), m_context(context) {}
    // Deletes the caller's context when no answer was given; after Answer the pointer is null and
    // this does nothing.
    ~CallerContext() override { delete m_context; }
    template <class Result>
    void Answer(Result* result) {
        // The context passes to CompleteRequest here, so m_context is set to null first; otherwise
        // the destructor would delete it a second time.
        CompleteRequest(m_done, std::exchange(m_context, nullptr), result);
    }

private:
    ReplyFn m_done;
    AsyContext* m_context;
};

class ImFileHandler::SendFileContext : public CallerContext {
public:
    SendFileContext(CString id, ReplyFn done, AsyContext* context) : CallerContext(done, context), m_id(std::move(id)) {}
    CString m_id;
};

// Carries the key and not a message pointer over the asynchronous call: the kept message may be
// replaced or dropped meanwhile, so the answer looks it up again.
class ImFileHandler::KeyContext : public CallerContext {
public:
    KeyContext(CString key, ReplyFn done, AsyContext* context) : CallerContext(done, context), m_key(std::move(key)) {}
    CString m_key;
};

// Its own copies let the answer be built even when m_msgs has changed or been emptied since the
// request.
class ImFileHandler::GetOldFileContext : public CallerContext {
public:
    using CallerContext::CallerContext;
    std::map<CString, ImMsg> m_msgs;  // item key → a copy of its message
};

class ImFileHandler::IsLanUserContext : public AsyContext {
public:
    IsLanUserContext(CString key, HandleReqContext* request) : m_key(std::move(key)), m_request(request) {}
    // OnLanUserChecked takes the request out before it replies, as a reply deletes the request
    // itself.
    ~IsLanUserContext() override { delete m_request; }  // never answered: only freed
    CString m_key;
    HandleReqContext* m_request;
};

// ---- construction

const std::vector<CString>& ImFileHandler::ImageSettingNames() {
    // OnImageConfig compares against the same names, so a setting added here needs its branch
    // there, and a name missing here is not asked for.
    static const std::vector<CString> names = {u"image.thumbnail.generatedByLocal", u"image.thumbnailSize",
                                               u"image.thumbnailGeneratingLimit", u"image.gifGeneratingLimit",
                                               u"image.asFileLimit"};
    return names;
}

// A module may be absent, so its pointer is tested before use throughout. What is connected here
// must be undone in the destructor, since the modules can outlive this object.
ImFileHandler::ImFileHandler() : m_life(std::make_shared<Life>(Life{this})) {
    m_fileCtrl = GetModule<IFileCtrl>();
    m_fileProto = GetModule<IFileProto>();
    m_session = GetModule<ICtrl_UserSession>();
    m_config = GetModule<IConfigCtrl>();
    m_dispatcher = GetModule<ITrdDispatch>();
    if (m_fileCtrl) {
        m_fileCtrl->Changed.Connect(this, &ImFileHandler::OnFileChanged);
        m_fileCtrl->Progress.Connect(this, &ImFileHandler::OnFileProgress);
    }
    if (m_fileProto) {
        // These two are single delegates, not signals, because a peer's request must get exactly
        // one answer. Assigning replaces a handler set before.
        m_fileProto->ToOnlineRequested = IFileProto::PeerRequestHandler(this, &ImFileHandler::OnToOnlineRequested);
        m_fileProto->ToOfflineRequested = IFileProto::PeerRequestHandler(this, &ImFileHandler::OnToOfflineRequested);
        m_fileProto->RemoteFileOffered.Connect(this, &ImFileHandler::OnRemoteFileOffered);
        m_fileProto->RemoteFileUpdated.Connect(this, &ImFileHandler::OnRemoteFileUpdated);
        m_fileProto->OnlineFileOffered.Connect(this, &ImFileHandler::OnOnlineFileOffered);
        m_fileProto->OnlineFileUpdated.Connect(this, &ImFileHandler::OnOnlineFileUpdated);
        m_fileProto->OnlineFileCancelled.Connect(this, &ImFileHandler::OnOnlineFileCancelled);
        m_fileProto->OfflineFilePushed.Connect(this, &ImFileHandler::OnOfflineFilePushed);
    }
    if (m_session) {
        m_session->LogoutSignal.Connect(this, &ImFileHandler::OnLoggedOut);
        // The id is kept for two uses: RequestImageConfig ends the task with it, and the
        // destructor takes the task off the session.
        m_configTask = m_session->RegTask(0, ICtrl_UserSession::TaskFn(this, &ImFileHandler::RequestImageConfig), 0);
    }
}

ImFileHandler::~ImFileHandler() {
    // Goes first, so that a PartsDone task still queued finds no handler from here on.
    m_life.reset();
    // Modules the table has shut down already are not touched.
    if (m_fileCtrl && GetExistingModule<IFileCtrl>() == m_fileCtrl) {
        m_fileCtrl->Changed.Disconnect(this, &ImFileHandler::OnFileChanged);
        m_fileCtrl->Progress.Disconnect(this, &ImFileHandler::OnFileProgress);
    }
    if (m_fileProto && GetExistingModule<IFileProto>() == m_fileProto) {
        // Cleared only while it still points to this object; a handler that somebody else has set
        // since then stays.
        if (m_fileProto->ToOnlineRequested == IFileProto::PeerRequestHandler(this, &ImFileHandler::OnToOnlineRequested))
            m_fileProto->ToOnlineRequested.clear();
        if (m_fileProto->ToOfflineRequested == IFileProto::PeerRequestHandler(this, &ImFileHandler::OnToOfflineRequested))
            m_fileProto->ToOfflineRequested.clear();
        m_fileProto->RemoteFileOffered.Disconnect(this, &ImFileHandler::OnRemoteFileOffered);
        m_fileProto->RemoteFileUpdated.Disconnect(this, &ImFileHandler::OnRemoteFileUpdated);
        m_fileProto->OnlineFileOffered.Disconnect(this, &ImFileHandler::OnOnlineFileOffered);
        m_fileProto->OnlineFileUpdated.Disconnect(this, &ImFileHandler::OnOnlineFileUpdated);
        m_fileProto->OnlineFileCancelled.Disconnect(this, &ImFileHandler::OnOnlineFileCancelled);
        m_fileProto->OfflineFilePushed.Disconnect(this, &ImFileHandler::OnOfflineFilePushed);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LogoutSignal.Disconnect(this, &ImFileHandler::OnLoggedOut);
        m_session->UnregTask(m_configTask);
    }
}

// ---- image settings

void ImFileHandler::RequestImageConfig(std::intptr_t, int*) {
    // Without a config module the default settings stay in force, and the task is still ended
    // below so that login goes on.
    if (m_config)
        m_config->RequestGeneralConfig(ImageSettingNames(), IConfigCtrl::ReplyFn(this, &ImFileHandler::OnImageConfig),
                                       nullptr);
    // Login does not wait for the answer.
    if (m_session) m_session->EndTask(m_configTask);
}

void ImFileHandler::OnImageConfig(AsyContext*, void* reply) {
    const auto& answer = *static_cast<PropertyListReply*>(reply);
    if (answer.code != 0) return;  // the settings in force stay
    // Starts again from the defaults, so a setting that the answer leaves out returns to its
    // default and does not keep the value of an earlier login.
    m_settings = ImageSettings();
    for (const auto& [name, value] : answer.properties) {
        const std::int64_t number = Int64Of(value);
        if (name == u"image.thumbnail.generatedByLocal") {
            m_settings.thumbnailGeneratedByLocal = StringHelper::CStringToBool(value.GetString());
        } else if (name == u"image.thumbnailSize") {
            // Clamped before narrowing: 3000000000 becomes 2147483647, where a plain cast would
            // give a negative size.
            m_settings.thumbnailSize = static_cast<int>(std::clamp<std::int64_t>(number, INT32_MIN, INT32_MAX));
        } else if (name == u"image.thumbnailGeneratingLimit") {
            m_settings.thumbnailGeneratingLimit = number;
        } else if (name == u"image.gifGeneratingLimit") {
            m_settings.gifGeneratingLimit = number;
        } else if (name == u"image.asFileLimit") {
            m_settings.asFileLimit = number;
        }
    }
}

// Notices of transfers that end after the logout then find no message and raise no signal.
void ImFileHandler::OnLoggedOut(int) { m_msgs.clear(); }

// ---- item rules

CString ImFileHandler::FileKey(const CString& itemId, bool thumbnail) {
    // Item "a1" has the record "a1" for the file and "a1_thumbnail" for its small picture.
    return thumbnail ? itemId + kThumbnail : itemId;
}

// News and function items count as chat images because their file part is the picture they show.
// kNoKind means the item carries no file.
int ImFileHandler::FileTypeOf(const ImItem& item) {
    const CString& type = item.GetType();
    if (type == ImType::kImage || type == ImType::kNews || type == ImType::kFunction) return FileInfo::kChatImage;
    if (type == ImType::kVoice) return FileInfo::kVoice;
    if (type == ImType::kFile || type == ImType::kMsgFile) return FileInfo::kChatFile;
    if (type == ImType::kFolder) return FileInfo::kFolder;
    if (type == ImType::kShortVideo) return FileInfo::kVideo;
    return FileInfo::kNoKind;
}

bool ImFileHandler::HasFilePart(const ImItem& item) {
    // For these two types the picture is optional, so the type alone does not tell; without a
    // picture address there is nothing to transfer.
    if (Is(item, ImType::kNews) || Is(item, ImType::kFunction)) return !item.GetField(ImField::kPicUrl).IsEmpty();
    return FileTypeOf(item) != FileInfo::kNoKind;
}

CString ImFileHandler::LocalPathOf(const ImItem& item, bool thumbnail) {
    return item.GetField(thumbnail ? ImField::kThumbnailPath : ImField::kLocalPath);
}

CString ImFileHandler::DigestOf(const ImItem& item) {
    return item.GetField(Is(item, ImType::kShortVideo) ? VideoField::kDigest : ImField::kDigest);
}

CString ImFileHandler::FileIdOf(const ImItem& item, bool thumbnail) {
    // A short video has separate server ids for film and first frame. Other items have one id for
    // both sizes.
    if (Is(item, ImType::kShortVideo)) return item.GetField(thumbnail ? VideoField::kThumbnailId : VideoField::kId);
    return item.GetField(ImField::kFileId);
}

CString ImFileHandler::DownloadUrlOf(const ImItem& item, bool thumbnail) {
    if (Is(item, ImType::kShortVideo))
        return item.GetField(thumbnail ? VideoField::kThumbnailUrl : VideoField::kDownloadUrl);
    const bool picture = Is(item, ImType::kNews) || Is(item, ImType::kFunction);
    CString url = item.GetField(picture ? ImField::kPicUrl : ImField::kUrl);
    // An image has one address for both sizes and the query parameter picks one: thumbnail=small
    // or thumbnail=large. It is set on the copy, so the item's own address stays as it came.
    if (Is(item, ImType::kImage)) UrlHelper::SetQueryParam(url, u"thumbnail", thumbnail ? u"small" : u"large");
    return url;
}

// Looks through the plain items first, then through those of the news, and returns the first
// match. The pointer leads into `msg` and lasts no longer than its item lists stay unchanged.
ImItem* ImFileHandler::FindItem(ImMsg& msg, const CString& itemId) {
    for (ImItem& item : msg.CItems)
        if (item.GetId() == itemId) return &item;
    for (ImNews& news : msg.NewsItems)
        for (ImItem& item : news.Items)
            if (item.GetId() == itemId) return &item;
    return nullptr;
}

CString ImFileHandler::SaveFolder() const {
    IniSettings* settings = GetUserConfig();
    CString folder = settings ? settings->GetWholeString(ImFileHandler::kSaveFolderSetting) : CString();
    // Without a user setting the received files go to the account's default folder, which is
    // returned as it stands and not created here.
    if (folder.IsEmpty()) return GetUserFolders().fileRecvFolder;
    // A folder set without its separator still holds the file.
    if (folder.Right(1) != u"/" && folder.Right(1) != u"\\") folder += u"/";
    // Creates missing parent folders too. A folder that exists already counts as success; another
    // failure is logged and the path is returned all the same, so the error shows again when the
    // file is written.
    const auto made = static_cast<DWORD>(SHCreateDirectoryExW(nullptr, folder.GetString(), nullptr));
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS)
        KLOG_ERROR(kImFileHandlerTag, u"create save folder failure : %s, error = %d", folder, static_cast<int>(made));
    return folder;
}

// Picks folder and name by item type, cleans the name, adds the thumbnail mark and then makes the
// path unique. For an image the call also creates an empty file, so a caller that ends up not
// using the path must delete it.
CString ImFileHandler::DefaultLocalPath(const ImItem& item, bool thumbnail) const {
    const CurrentUserInfo& user = GetUserFolders();
    const CString& given = item.GetField(ImField::kName);
    CString folder, name;
    if (Is(item, ImType::kVoice)) {
        folder = user.voiceTempFolder;
        name = given.IsEmpty() ? Utility::NewGuidString() + u".amr" : given;
    } else if (Is(item, ImType::kFile) || Is(item, ImType::kMsgFile) || Is(item, ImType::kFolder)) {
        folder = SaveFolder();
        name = given.IsEmpty() ? Utility::NewGuidString() : given;
    } else if (Is(item, ImType::kShortVideo)) {
        folder = user.videoTempFolder;
        name = !given.IsEmpty() ? given : Utility::NewGuidString() + (thumbnail ? u".png" : u".mp4");
    } else {
        folder = user.imageTempFolder;
        // A function item gets a new name even when it brings one.
        name = given.IsEmpty() || Is(item, ImType::kFunction) ? Utility::NewGuidString() + u".png" : given;
    }
    // A name from a message never leads out of its folder, and fits the disk with what is added to it.
    name = FileHelper::SafeFileName(name, FileHelper::kNameSuffixBytes + (thumbnail ? kThumbnailSuffixBytes : 0));
    if (thumbnail) {
        CString title, extension;
        FileHelper::SplitNameAndExt(name, title, extension);
        // "cat.jpg" of an image becomes "cat_thumbnail.png", "clip.mp4" of a video becomes
        // "clip_thumbnail.mp4", and "cat" without an extension becomes "cat_thumbnail".
        if (extension.IsEmpty()) {
            name = title + kThumbnail;
        } else if (Is(item, ImType::kImage)) {
            name = title + kThumbnail + u".png";
        } else {
            name = title + kThumbnail + u"." + extension;
        }
    }
    const CString path = FileHelper::GetUniqueFilePath(folder + name);
    if (Is(item, ImType::kImage)) FileHelper::CreateEmptyFile(path);  // taken: the next call gets another name
    return path;
}

// True for a file or folder that goes to another user of the own domain. SendFile needs it for
// folders; OnFileChanged uses it to decide whether the peer is told about an upload to the server.
bool ImFileHandler::CanSendOnline(const ImItem& item, const CString& sessionId) const {
    const CurrentUserInfo& user = GetUserFolders();
    const CString domain = VizHelper::JidDomain(user.jid.bare);
    // The peer's own domain is the user's: a chat room or public account (a service of the domain) or a
    // domain that merely contains the user's does not qualify.
    return !domain.IsEmpty() && VizHelper::JidDomain(sessionId).CompareNoCase(domain) == 0 &&
           sessionId.Find(u'~') < 0 && sessionId.CompareNoCase(user.jid.bare) != 0 &&
           (Is(item, ImType::kFile) || Is(item, ImType::kMsgFile) || Is(item, ImType::kFolder));
}

// A picture needs a thumbnail when it is too heavy or too large in either direction, so a small
// file with many pixels qualifies as well. One that passes the weight test but cannot be measured
// gets none.
bool ImFileHandler::NeedsThumbnail(const CString& path) const {
    const auto size = static_cast<std::uint64_t>(FileHelper::GetFileSize(path));
    // Compared as unsigned numbers, so a negative limit such as -1 turns into the largest value
    // and no file is over it.
    const std::uint64_t limit = static_cast<std::uint64_t>(
        ImageHelper::IsGif(path) ? m_settings.gifGeneratingLimit : m_settings.thumbnailGeneratingLimit);
    if (size > limit) return true;
    int width = 0, height = 0;
    if (!ImageHelper::GetImageSize(path, width, height)) return false;
    return width > m_settings.thumbnailSize || height > m_settings.thumbnailSize;
}

bool ImFileHandler::MakeThumbnail(const ImItem& item, const CString& source, CString& target) const {
    target = DefaultLocalPath(item, true);
    // A photograph turned by its EXIF orientation is made upright first, in the target itself.
    const CString picture = ImageHelper::NormalizeOrientation(source, target) == 0 ? target : source;
    int width = 0, height = 0;
    bool made = ImageHelper::GetImageSize(picture, width, height);
    if (made) {
        const int side = m_settings.thumbnailSize;
        if (width > side || height > side) {
            // The longer side becomes `side` and the other keeps the proportion: 1600 x 1200 with
            // side 200 gives 200 * 1200 / 1600 = 150, so 200 x 150. The shorter side is worked out
            // first because it needs the old value of the longer. The product is 64 bits wide so
            // that it cannot overflow.
            if (width < height) {
                width = static_cast<int>(std::int64_t(side) * width / height);
                height = side;
            } else {
                height = static_cast<int>(std::int64_t(side) * height / width);
                width = side;
            }
        }
        made = ImageHelper::SaveThumbnail(picture, target, width, height);
    }
    // DefaultLocalPath may have created an empty file under this name, or the upright picture may
    // be there already; neither may stay behind as a thumbnail.
    if (!made) {
        KLOG_ERROR(kImFileHandlerTag, u"make thumbnail failure : %s", source);
        ::DeleteFileW(target.GetString());
    }
    return made;
}

// ---- state

ImMsg* ImFileHandler::Kept(const CString& key) {
    // The pointer leads into m_msgs. Copy the message before emitting a signal, since a listener
    // can overwrite the entry or cause it to be removed.
    auto it = m_msgs.find(key);
    return it == m_msgs.end() ? nullptr : &it->second;
}

const ImMsg* ImFileHandler::Kept(const CString& key) const {
    auto it = m_msgs.find(key);
    return it == m_msgs.end() ? nullptr : &it->second;
}

// A missing controller looks the same as a missing record to the callers.
FileInfo* ImFileHandler::FindFile(const CString& itemId, bool thumbnail) const {
    return m_fileCtrl ? m_fileCtrl->FindFile(FileKey(itemId, thumbnail)) : nullptr;
}

const ImMsg* ImFileHandler::FindMsg(const CString& itemId, bool thumbnail) const {
    return Kept(FileKey(itemId, thumbnail));
}

// Without `overwrite` the first copy stays and the result is false. This protects a kept message
// that already holds upload results from an older copy of the same message.
bool ImFileHandler::RememberMsg(const CString& key, const ImMsg& msg, bool overwrite) {
    if (overwrite) {
        m_msgs.insert_or_assign(key, msg);
        return true;
    }
    return m_msgs.emplace(key, msg).second;
}

// Covers the first plain item, or the items of the first news entry when there are no plain ones.
// An image "a1" gives "a1" and "a1_thumbnail"; a short video gives its second key only when
// `videoThumbnail` asks for it.
std::vector<CString> ImFileHandler::KeysOf(const ImMsg& msg, bool videoThumbnail) {
    std::vector<CString> keys;
    auto add = [&keys](const ImItem& item, bool withThumbnail) {
        if (!HasFilePart(item)) return;
        keys.push_back(FileKey(item.GetId(), false));
        if (withThumbnail) keys.push_back(FileKey(item.GetId(), true));
    };
    if (!msg.CItems.empty()) {
        const ImItem& item = msg.CItems.front();
        add(item, Is(item, ImType::kImage) || (videoThumbnail && Is(item, ImType::kShortVideo)));
    } else if (!msg.NewsItems.empty()) {
        for (const ImItem& item : msg.NewsItems.front().Items) add(item, Is(item, ImType::kImage));
    }
    return keys;
}

// Peer transfers go to one client of the user, the one signed in with the PC resource; server
// transfers use the bare session id instead.
CString ImFileHandler::PeerOf(const ImMsg& msg) { return msg.SessionId + u"/" + VizDefine::kResourcePc; }

// Posted instead of emitted, so the caller's own work is finished before listeners hear of it. The
// task carries its own copy of the message because the original may be gone by then.
void ImFileHandler::PostPartsDone(const ImMsg& msg, bool success) {
    struct Posted {
        std::weak_ptr<Life> life;
        ImMsg msg;
        bool success;
    };
    auto posted = std::make_unique<Posted>(Posted{m_life, msg, success});
    const int task = DispatchTask(m_dispatcher, LogicalThread::UI, std::move(posted), [](Posted& p) {
        if (auto life = p.life.lock()) life->handler->PartsDone.Emit(&p.msg, p.success);
    });
    if (!task) KLOG_ERROR(kImFileHandlerTag, u"parts done not posted : id = %s", msg.Id);
}

// ---- sending

bool ImFileHandler::MakeFirstFrame(ImItem& item) {
    const CString path = DefaultLocalPath(item, true);
    // The frame is written and turned under a picture name, then takes the name of its item.
    const CString picture = FileHelper::GetUniqueFilePath(path + u".jpg");
    int duration = 0, rotation = 0;
    if (MediaHelper::SaveVideoSnapshot(LocalPathOf(item, false), picture, duration, rotation) != 0) {
        KLOG_ERROR(kImFileHandlerTag, u"video snapshot failure : %s", LocalPathOf(item, false));
        return false;
    }
    // Only quarter turns are applied; with another angle the frame stays as it was taken.
    if (rotation == 90 || rotation == 180 || rotation == 270) ImageHelper::RotateFile(picture, rotation);
    if (!::MoveFileExW(picture.GetString(), path.GetString(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(picture.GetString());
        return false;
    }
    int width = 0, height = 0;
    ImageHelper::GetImageSize(path, width, height);
    // The fields are written after the move has succeeded, so the item never names a frame that is
    // not on disk.
    item[VideoField::kLength] = StringHelper::IntToCString(duration);
    item[ImField::kThumbnailPath] = path;
    item[VideoField::kThumbnailSize] = StringHelper::Int64ToCString(FileHelper::GetFileSize(path));
    item[VideoField::kThumbnailWidth] = StringHelper::IntToCString(width);
    item[VideoField::kThumbnailHeight] = StringHelper::IntToCString(height);
    return true;
}

// Completes an item from what is already known under its present id, as when it is sent on from
// another chat. True means the picture itself is not uploaded from disk: the send then runs under
// the thumbnail's key with the thumbnail's path.
bool ImFileHandler::PrepareItem(ImItem& item) {
    bool thumbnailOnly = false;
    const CString key = item.GetId();
    if (Is(item, ImType::kImage) && !key.IsEmpty()) {
        // A local path with neither digest nor address: the item itself has no trace of an upload
        // yet.
        const bool fresh = !item.GetField(ImField::kLocalPath).IsEmpty() && item.GetField(ImField::kDigest).IsEmpty() &&
                           item.GetUrl().IsEmpty();
        const ImMsg* kept = Kept(key);
        // The picture has been in a message before. Its name and server id are taken over and the
        // local path is emptied, which leads into the next two steps, where the thumbnail and the
        // server address are looked up.
        if (fresh && kept && !kept->CItems.empty()) {
            const ImItem& earlier = kept->CItems.front();
            item[ImField::kName] = earlier.GetField(ImField::kName);
            item[ImField::kFileId] = earlier.GetField(ImField::kFileId);
            item[ImField::kLocalPath] = CString();
        }
        if (item.GetField(ImField::kLocalPath).IsEmpty()) {
            if (FileInfo* thumbnail = FindFile(key, true)) {
                item[ImField::kThumbnailPath] = thumbnail->Path;
                thumbnailOnly = true;
            }
        }
        // Digest, address and size come from the kept message. Either of the first two is enough
        // to refer to the file on the server.
        if (item.GetField(ImField::kDigest).IsEmpty() && item.GetUrl().IsEmpty() && kept) {
            // FindItem hands out a writable item, so it works on a copy of the constant message.
            ImMsg copy = *kept;
            if (const ImItem* earlier = FindItem(copy, key)) {
                item[ImField::kDigest] = earlier->GetField(ImField::kDigest);
                item[ImField::kUrl] = earlier->GetUrl();
                item[ImField::kSize] = earlier->GetField(ImField::kSize);
                if (!item.GetField(ImField::kDigest).IsEmpty() || !item.GetUrl().IsEmpty()) thumbnailOnly = true;
            }
        }
    } else if (Is(item, ImType::kShortVideo)) {
        // A film sent on takes its paths from the records of the earlier transfer; a film without
        // a recorded frame gets one made here.
        if (item.GetField(ImField::kLocalPath).IsEmpty())
            if (FileInfo* video = FindFile(key, false)) item[ImField::kLocalPath] = video->Path;
        if (item.GetField(ImField::kThumbnailPath).IsEmpty()) {
            if (FileInfo* frame = FindFile(key, true)) {
                item[ImField::kThumbnailPath] = frame->Path;
            } else {
                MakeFirstFrame(item);
            }
        }
    }
    return thumbnailOnly;
}

// The caller is answered on each way out: -1 when there is nothing to transfer, and through OnSent
// once a transfer was handed to the controller.
void ImFileHandler::SendFile(ImMsg& msg, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    int nothing = -1;
    if (msg.CItems.empty() || !m_fileCtrl) return CompleteRequest(done, context, &nothing);
    ImItem& item = msg.CItems.front();
    if (!HasFilePart(item) || Is(item, ImType::kFunction)) {
        // A function item uploads nothing, but its message is kept so that ReceiveFile can fetch
        // the picture.
        if (Is(item, ImType::kFunction)) RememberMsg(FileKey(item.GetId(), false), msg, false);
        return CompleteRequest(done, context, &nothing);
    }
    const bool thumbnailOnly = PrepareItem(item);
    // Must come after PrepareItem, which looks up records and messages by the old id.
    item.IdRef() = Utility::NewGuidString();  // every send has keys of its own
    const CString key = item.GetId();

    FileSendRequest r;
    // A send by reference runs under "<id>_thumbnail", so its notices come back with that key; the
    // message is therefore remembered under both keys below.
    r.Id = FileKey(key, thumbnailOnly);
    r.Type = FileTypeOf(item);
    r.Url = item.GetUrl();
    r.Digest = DigestOf(item);
    r.Path = LocalPathOf(item, thumbnailOnly);
    r.Name = item.GetField(ImField::kName);
    r.Size = Int64Of(item.GetField(ImField::kSize));
    r.Extra = false;
    r.SmallSize = 0;
    r.ServerFileId = FileIdOf(item, thumbnailOnly);
    if (Is(item, ImType::kFolder)) {
        // A folder travels only over the local network, to a user of the own company.
        if (!CanSendOnline(item, msg.SessionId)) {
            KLOG_ERROR(kImFileHandlerTag, u"folder cannot go to %s : id = %s", msg.SessionId, key);
            // Step 15 without success leaves a record of a failed upload, so the item shows as
            // failed and not as waiting.
            const FileSetRequest failed = SetRequest(key, FileInfo::kFolder, true, false, 15, false, kReasonUser);
            m_fileCtrl->Set(&failed, IFileStorage::Callback(), nullptr);
            CompleteRequest(done, context, &nothing);
            PostPartsDone(msg, false);  // the controller records the message as not sent
            return;
        }
        r.Receiver = PeerOf(msg);
        r.Online = true;
    } else {
        r.Receiver = msg.SessionId;
        r.Online = false;
    }

    // Skipped when the picture is sent by reference, since then there is no file on disk to
    // measure or to shrink.
    if (r.Type == FileInfo::kChatImage && !thumbnailOnly && !r.Path.IsEmpty()) {
        const auto size = static_cast<std::uint64_t>(FileHelper::GetFileSize(r.Path));
        // A picture over the limit travels as an ordinary file. The type changes in the item and
        // in the request together, and no thumbnail record is made.
        if (size > static_cast<std::uint64_t>(m_settings.asFileLimit)) {
            item.TypeRef() = ImType::kFile;
            r.Type = FileInfo::kChatFile;
        } else {
            CString thumbnail;
            const bool made = NeedsThumbnail(r.Path) && MakeThumbnail(item, r.Path, thumbnail);
            // A picture that is small enough, or whose thumbnail failed, serves as its own
            // thumbnail.
            if (!made) thumbnail = r.Path;
            // The path set on the item here is what later makes OnFileChanged upload the thumbnail
            // after the picture.
            if (m_settings.thumbnailGeneratedByLocal && made) {
                item[ImField::kThumbnailPath] = thumbnail;
                r.SmallSize = FileHelper::GetFileSize(thumbnail);
            } else {
                r.SmallSize = -1;  // a thumbnail made stays on disk, unannounced
            }
            // Records the local picture as a finished download, so the thumbnail counts as present
            // without a transfer.
            FileSetRequest present = SetRequest(FileKey(key, true), FileInfo::kChatImage, false, false, 6, true, 0);
            present.Path = thumbnail;
            m_fileCtrl->Set(&present, IFileStorage::Callback(), nullptr);
        }
    }
    // A film with no server id is new, and its first frame is recorded as present in the same way.
    // A film that is sent on already has its id and skips this.
    if (r.Type == FileInfo::kVideo && r.ServerFileId.IsEmpty()) {
        FileSetRequest frame = SetRequest(FileKey(key, true), FileInfo::kVideo, false, false, 6, true, 0);
        frame.Path = item.GetField(ImField::kThumbnailPath);
        m_fileCtrl->Set(&frame, IFileStorage::Callback(), nullptr);
    }

    // The message must be in m_msgs before Send, or a Changed notice of this transfer would find
    // no message and be dropped.
    RememberMsg(key, msg, false);
    // Tests the item's type after the size check above, so a picture turned into a file gets no
    // thumbnail key.
    if (Is(item, ImType::kImage) || Is(item, ImType::kShortVideo)) RememberMsg(FileKey(key, true), msg, false);
    m_fileCtrl->Send(&r, IFileCtrl::FileCallback(this, &ImFileHandler::OnSent), new SendFileContext(r.Id, done, context));
}

void ImFileHandler::OnSent(AsyContext* context, FileResult*) {
    // The caller gets 0 whatever the result says, so 0 must not be read as a successful upload.
    int ended = 0;  // how it ended comes through Changed
    static_cast<SendFileContext*>(context)->Answer(&ended);
}

// The turning point of a transfer: it finds the message, tells the peer, writes the results into
// the kept copy, starts a second upload where one is due and then informs the listeners.
void ImFileHandler::OnFileChanged(FileInfo* file) {
    if (!file) return;
    const CString id = file->Id;
    ImMsg* kept = Kept(id);
    // A thumbnail record may have no message of its own; "a1_thumbnail" then falls back to the
    // message kept under "a1".
    if (!kept && HasThumbnailMark(id)) {
        CString plain = id;
        plain.Replace(kThumbnail, u"");
        kept = Kept(plain);
    }
    if (!kept) return;
    if (kept->CItems.empty()) {
        // a news article's picture: its message only shows it
        const ImMsg snapshot = *kept;
        FileChanged.Emit(&snapshot, false);
        return;
    }
    // A reference into m_msgs on purpose: what is written to `item` below stays in the kept
    // message for later notices and requests.
    ImMsg& msg = *kept;
    ImItem& item = msg.CItems.front();
    const FileProcess& process = file->Process;
    const CString peer = PeerOf(msg);
    const bool company = CanSendOnline(item, msg.SessionId);

    // The peer hears of a transfer that starts and of one that ended.
    if (process.Step == 14 && m_fileProto) {
        OnlineFileOffer offer;
        offer.peer = peer;
        offer.type = item.GetType();
        offer.msgId = msg.Id;
        offer.name = item.GetField(ImField::kName);
        offer.size = Int64Of(item.GetField(ImField::kSize));
        offer.createTime = msg.DateTime;
        // A local-network upload is offered with the address the peer fetches from, and a refusal
        // comes back through OnOnlineOfferSent. A server upload is announced to a user of the own
        // domain under id + "_remote" and without an address.
        if (file->Online) {
            offer.id = id;
            offer.url = file->Url;
            m_fileProto->SendOnlineFileEx(offer, IFileProto::ReplyFn(this, &ImFileHandler::OnOnlineOfferSent),
                                          new IdContext(nullptr, item.GetId()));
        } else if (company) {
            offer.id = id + kRemote;
            m_fileProto->SendRemoteFile(offer, IFileProto::ReplyFn(), nullptr);
        }
    }
    if (process.Step == 15 && m_fileProto) {
        OnlineFileUpdate update;
        update.peer = peer;
        update.isSuccess = process.Finished;
        // Of a local-network upload the peer is told the failure alone. Of a server upload it is
        // told either outcome, under the id it was announced with.
        if (file->Online && !process.Finished) {
            update.id = id;
            m_fileProto->UpdateOnlineFile(update, IFileProto::ReplyFn(), nullptr);
        } else if (!file->Online && company) {
            update.id = id + kRemote;
            update.hasResult = true;
            m_fileProto->UpdateRemoteFile(update, IFileProto::ReplyFn(), nullptr);
        }
    }

    // After a successful upload the item learns where the file is; an image's thumbnail or a video's
    // first frame follows before the message is complete.
    int partsDone = -1;  // -1 not yet, 0 failed, 1 done
    FileSendRequest follow;
    if (process.Step == 15 && !process.Finished) {
        partsDone = 0;
    } else if (process.Step == 15) {
        const bool thumbnailRecord = HasThumbnailMark(id);
        // The thumbnail's key has a copy of the message from before the main upload, so that copy
        // lacks the main file's address and digest. The item is taken from the plain key's
        // message, which has them. The comparison with &msg skips this when both are the same
        // message.
        const ImMsg* plain = Kept(item.GetId());
        // The upload of an image's small size is recognised by its address, where the step that
        // starts it sets thumbnail=small.
        if (file->Type == FileInfo::kChatImage && UploadAddr(*file).Find(u"thumbnail=small") >= 0) {
            if (plain && !plain->CItems.empty() && plain != &msg) item = plain->CItems.front();
        } else if (file->Type == FileInfo::kVideo && thumbnailRecord) {
            if (plain && !plain->CItems.empty() && plain != &msg) item = plain->CItems.front();
            // Written after the copy above, which would otherwise replace them.
            item[VideoField::kThumbnailId] = process.ServerFileId;
            item[VideoField::kThumbnailUrl] = file->Url;
        } else if (file->Type == FileInfo::kVideo) {
            item[VideoField::kId] = process.ServerFileId;
            item[VideoField::kDownloadUrl] = file->Url;
            item[VideoField::kDigest] = file->Digest;
        } else {
            item[ImField::kIsOnline] = Flag(file->Online);
            item[ImField::kIsRemote] = Flag(file->Extra);
            item[ImField::kFileId] = process.ServerFileId;
            item[ImField::kUrl] = file->Url;
            item[ImField::kDigest] = file->Digest;
        }
        const CString thumbnailPath = item.GetField(ImField::kThumbnailPath);
        // The small picture follows only when the picture really had to be uploaded and a
        // thumbnail exists. For image "a1" the end of "a1" then starts "a1_thumbnail" and
        // partsDone stays -1; the end of that second upload sets it to 1. Otherwise the message is
        // complete at once.
        if (file->Type == FileInfo::kChatImage && !thumbnailRecord && process.NeedUpload && !thumbnailPath.IsEmpty()) {
            follow.Id = FileKey(item.GetId(), true);
            follow.Type = FileInfo::kChatImage;
            follow.Url = UploadAddr(*file);
            UrlHelper::SetQueryParam(follow.Url, u"thumbnail", u"small");
            follow.Path = thumbnailPath;
            follow.Name = item.GetField(ImField::kName);
            follow.Size = FileHelper::GetFileSize(thumbnailPath);
            follow.Receiver = msg.SessionId;
        } else if (file->Type == FileInfo::kVideo && !thumbnailRecord) {
            follow.Id = FileKey(item.GetId(), true);
            follow.Type = FileInfo::kVideo;
            follow.Url = DownloadUrlOf(item, true);
            follow.Path = thumbnailPath;
            follow.Size = Int64Of(item.GetField(VideoField::kThumbnailSize));
            follow.Receiver = msg.SessionId;
            follow.ServerFileId = item.GetField(VideoField::kThumbnailId);
        } else {
            partsDone = 1;
        }
    }
    // Listeners get copies: what they do may replace the kept messages.
    const ImMsg snapshot = msg;
    // Started before the signals. From here on only `snapshot` is used, because the calls below
    // can change or remove the entry behind `msg`.
    if (!follow.Id.IsEmpty() && m_fileCtrl) m_fileCtrl->Send(&follow, IFileCtrl::FileCallback(), nullptr);
    if (partsDone >= 0) PartsDone.Emit(&snapshot, partsDone == 1);
    FileChanged.Emit(&snapshot, false);
}

void ImFileHandler::OnFileProgress(FileInfo* file) {
    if (!file) return;
    // Looks for the exact key, so the progress of a thumbnail is reported only when a message is
    // kept under the thumbnail's key.
    if (const ImMsg* kept = Kept(file->Id)) {
        const ImMsg snapshot = *kept;
        Progress.Emit(&snapshot);
    }
}

// ---- receiving

void ImFileHandler::GetFiles(const std::vector<ImMsg>& msgs, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    std::vector<CString> keys;
    for (const ImMsg& msg : msgs) {
        for (const CString& key : KeysOf(msg, true)) {
            // A message that is already kept stays, since it may know more about the upload than
            // the one passed in.
            RememberMsg(key, msg, false);
            keys.push_back(key);
        }
    }
    if (keys.empty() || !m_fileCtrl) {
        FileListResult none;
        // No file in the messages is a success with an empty list; a missing controller is a
        // failure.
        none.code = keys.empty() ? 0 : -1;
        return CompleteRequest(done, context, &none);
    }
    m_fileCtrl->GetFiles(keys, IFileCtrl::FileListCallback(this, &ImFileHandler::OnGotFiles),
                         new CallerContext(done, context));
}

void ImFileHandler::OnGotFiles(AsyContext* context, FileListResult* result) {
    static_cast<CallerContext*>(context)->Answer(result);
}

void ImFileHandler::UpdateMsg(const ImMsg& msg) {
    // Overwrites the kept copies, unlike the other callers of RememberMsg. The thumbnail key of a
    // short video is not among these keys and keeps its older copy.
    for (const CString& key : KeysOf(msg, false)) RememberMsg(key, msg, true);
}

// Looks up, in the older file records, messages whose item has no address. News and function items
// are passed over, and so are files that already have a record.
void ImFileHandler::GetOldFiles(const std::vector<ImMsg>& msgs, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto c = std::make_unique<GetOldFileContext>(done, context);
    std::vector<CString> keys;
    for (const ImMsg& msg : msgs) {
        if (msg.CItems.empty()) continue;
        const ImItem& item = msg.CItems.front();
        if (!HasFilePart(item) || Is(item, ImType::kNews) || Is(item, ImType::kFunction) || !item.GetUrl().IsEmpty())
            continue;
        const CString key = FileKey(item.GetId(), false);
        if (FindFile(item.GetId(), false)) continue;
        // Of two messages with one item id the first is used, and the id is asked for once.
        if (c->m_msgs.emplace(key, msg).second) keys.push_back(key);
    }
    if (keys.empty() || !m_fileCtrl) {
        OldFileMsgsResult none;
        return c->Answer(&none);
    }
    // The controller's answer owns the context from here; before this line the unique_ptr frees it
    // on each way out.
    m_fileCtrl->GetOldFile(keys, IFileStorage::OldFileListCallback(this, &ImFileHandler::OnGotOldFiles), c.release());
}

void ImFileHandler::OnGotOldFiles(AsyContext* context, IFileStorage::OldFileListResult* result) {
    auto& c = *static_cast<GetOldFileContext*>(context);
    OldFileMsgsResult answer;
    if (result->code != 0) return c.Answer(&answer);
    answer.code = 0;
    for (const OldFileInfo& old : result->files) {
        auto it = c.m_msgs.find(old.Id);
        // A record that was not asked for has no message to complete.
        if (it == c.m_msgs.end()) continue;
        // The completed copies go to the caller; the messages in m_msgs are not changed here.
        ImMsg msg = it->second;
        ImItem& item = msg.CItems.front();
        item[ImField::kName] = old.Name;
        item[ImField::kSize] = StringHelper::Int64ToCString(old.Size);
        item[ImField::kUrl] = old.Addr;
        item[ImField::kDigest] = old.Digest;
        item[ImField::kFileId] = old.FileId;
        item[ImField::kIsOnline] = Flag(old.IsOnline);
        item[ImField::kIsRemote] = Flag(old.IsSend);
        if (old.Type == FileInfo::kFolder) item.TypeRef() = ImType::kFolder;
        if ((old.IsOnline || old.IsSend) && m_fileCtrl) {
            // A peer transfer of an earlier run cannot go on.
            const FileSetRequest unfinished =
                SetRequest(item.GetId(), FileTypeOf(item), old.IsOnline, old.IsSend, 6, false, kReasonUser);
            m_fileCtrl->Set(&unfinished, IFileStorage::Callback(), nullptr);
        }
        answer.msgs.push_back(std::move(msg));
    }
    c.Answer(&answer);
}

void ImFileHandler::ReceiveFile(const ItemFileRequest& request, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Message and record can have different keys. For the thumbnail of "a1" with PlainKey the
    // message is read from "a1", while the record below is still "a1_thumbnail".
    const CString key = FileKey(request.ItemId, request.Thumbnail && !request.PlainKey);
    ImMsg* kept = Kept(key);
    ImItem* item = kept ? FindItem(*kept, request.ItemId) : nullptr;
    if (!item || !m_fileCtrl) {
        int unknown = -1;
        return CompleteRequest(done, context, &unknown);
    }
    FileReceiveRequest r;
    r.Id = FileKey(request.ItemId, request.Thumbnail);
    r.Type = FileTypeOf(*item);
    r.Url = DownloadUrlOf(*item, request.Thumbnail);
    r.Digest = DigestOf(*item);
    // A path chosen by the caller is used as given; otherwise DefaultLocalPath picks a free one.
    r.Path = request.Path.IsEmpty() ? DefaultLocalPath(*item, request.Thumbnail) : request.Path;
    r.Name = item->GetField(ImField::kName);
    r.Size = Int64Of(item->GetField(ImField::kSize));
    // The two flags come from the item, where an offer or an earlier upload set them, and tell the
    // controller which road the file takes.
    r.Online = IsTrue(item->GetField(ImField::kIsOnline));
    r.Extra = IsTrue(item->GetField(ImField::kIsRemote));
    m_fileCtrl->Receive(&r, IFileCtrl::FileCallback(this, &ImFileHandler::OnTransferDone),
                        new KeyContext(key, done, context));
}

void ImFileHandler::ResumeFile(const ItemFileRequest& request, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString key = FileKey(request.ItemId, request.Thumbnail);
    if (!m_fileCtrl) {
        int unknown = -1;
        return CompleteRequest(done, context, &unknown);
    }
    // Needs no kept message: the controller goes on from its own record of this key.
    m_fileCtrl->Resume(key, IFileCtrl::FileCallback(this, &ImFileHandler::OnTransferDone), new KeyContext(key, done, context));
}

void ImFileHandler::OnTransferDone(AsyContext* context, FileResult* result) {
    auto& c = *static_cast<KeyContext*>(context);
    int code = -1;
    const FileInfo* file = result->file;
    // A request that went through is not yet a file received: the record must exist, have ended
    // and be marked as finished, or the caller gets -1.
    if (result->code == 0 && file && Ended(file->Process.Step) && file->Process.Finished) {
        code = 0;
        // The file service learns that a file it kept for this user was fetched (downloads only: a
        // resumed upload ending is nothing the receiver did).
        const ImMsg* kept = Kept(c.m_key);
        if (file->Type == FileInfo::kChatFile && file->Process.Step == 6 && kept && !kept->CItems.empty() &&
            m_fileProto) {
            const CString& fileId = kept->CItems.front().GetField(ImField::kFileId);
            if (!fileId.IsEmpty()) m_fileProto->ReceivedOfflineFile(fileId, IFileProto::ReplyFn(), nullptr);
        }
    }
    c.Answer(&code);
}

void ImFileHandler::CancelFile(const ItemFileRequest& request, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString key = FileKey(request.ItemId, request.Thumbnail);
    if (!m_fileCtrl) {
        int unknown = -1;
        return CompleteRequest(done, context, &unknown);
    }
    const int reason = kReasonUser;
    m_fileCtrl->Cancel(key, &reason, IFileCtrl::CodeCallback(this, &ImFileHandler::OnCode),
                       new CallerContext(done, context));
}

void ImFileHandler::OnCode(AsyContext* context, int* code) { static_cast<CallerContext*>(context)->Answer(code); }

void ImFileHandler::ResetFile(const ItemFileRequest& request, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const CString key = FileKey(request.ItemId, request.Thumbnail);
    ImMsg* kept = Kept(key);
    const ImItem* item = kept ? FindItem(*kept, request.ItemId) : nullptr;
    if (!item || !m_fileCtrl) {
        int unknown = -1;
        return CompleteRequest(done, context, &unknown);
    }
    // Exactly one of the two calls below takes this context over.
    auto* c = new KeyContext(key, done, context);
    if (IsTrue(item->GetField(ImField::kIsOnline))) {
        // A local-network transfer cannot simply be fetched again: it ends as reset.
        FileSetRequest reset = SetRequest(key, FileTypeOf(*item), true, IsTrue(item->GetField(ImField::kIsRemote)), 6,
                                          false, kReasonReset);
        reset.Url = DownloadUrlOf(*item, request.Thumbnail);
        reset.Digest = DigestOf(*item);
        reset.Path = item->GetField(ImField::kLocalPath);
        m_fileCtrl->Set(&reset, IFileStorage::Callback(this, &ImFileHandler::OnReset), c);
    } else {
        // An ordinary file loses its record, so that it can be fetched from the server again from
        // the start.
        m_fileCtrl->Del(key, IFileStorage::Callback(this, &ImFileHandler::OnReset), c);
    }
}

void ImFileHandler::OnReset(AsyContext* context, IFileStorage::Result* result) {
    auto& c = *static_cast<KeyContext*>(context);
    // Listeners are told only after the store has confirmed the change, and before the caller gets
    // its answer.
    if (result->code == 0) {
        if (const ImMsg* kept = Kept(c.m_key)) {
            const ImMsg snapshot = *kept;
            FileChanged.Emit(&snapshot, false);
        }
    }
    int code = result->code;
    c.Answer(&code);
}

// ---- switching roads

void ImFileHandler::ToOnline(const CString& itemKey, const CString& path, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const ImMsg* kept = Kept(itemKey);
    if (!kept || kept->CItems.empty() || !m_fileProto) {
        FilePlainResult unknown;
        return CompleteRequest(done, context, &unknown);
    }
    // Filed under the message id and not the file id: the peer sends the file again with a new
    // item id, while the message id stays the same. OnOnlineFileOffered finds the path by it and
    // starts the download.
    m_onlineDownloads[kept->Id] = path;
    m_fileProto->ToOnline(PeerFileRequest{kept->CItems.front().GetId(), PeerOf(*kept)}, done, context);
}

void ImFileHandler::ToOffline(const CString& itemKey, ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const ImMsg* kept = Kept(itemKey);
    if (!kept || kept->CItems.empty() || !m_fileProto) {
        FilePlainResult unknown;
        return CompleteRequest(done, context, &unknown);
    }
    m_fileProto->ToOffline(PeerFileRequest{kept->CItems.front().GetId(), PeerOf(*kept)}, done, context);
}

void ImFileHandler::OnToOnlineRequested(const CString& fileId, HandleReqContext* request) {
    // The peer names the file as it was announced to it: the record id + "_remote".
    const int remote = fileId.Find(kRemote);
    const CString key = remote >= 0 ? fileId.Left(remote) : fileId;
    const ImMsg* kept = Kept(key);
    if (!kept || !m_fileCtrl) return request->ReplyError(CString());
    m_fileCtrl->IsLanUser(PeerOf(*kept), IFileCtrl::CodeCallback(this, &ImFileHandler::OnLanUserChecked),
                          new IsLanUserContext(key, request));
}

void ImFileHandler::OnLanUserChecked(AsyContext* context, int* code) {
    auto& c = *static_cast<IsLanUserContext*>(context);
    // Either reply deletes the request. Taking it out of the context first keeps the context's
    // destructor from deleting it again.
    HandleReqContext* request = std::exchange(c.m_request, nullptr);
    // The order matters: Reroute cancels the running transfer, so it is tried only after the peer
    // was found on the local network.
    if (*code == 0 && Reroute(c.m_key, true)) return request->ReplyResult(CString());
    request->ReplyError(CString());
}

void ImFileHandler::OnToOfflineRequested(const CString& fileId, HandleReqContext* request) {
    if (Reroute(fileId, false)) return request->ReplyResult(CString());
    request->ReplyError(CString());
}

// Replaces a running upload by a new one over the other road. False means nothing was touched: the
// file is unknown, has ended, or has no message.
bool ImFileHandler::Reroute(const CString& key, bool online) {
    const FileInfo* file = m_fileCtrl ? m_fileCtrl->FindFile(key) : nullptr;
    const ImMsg* kept = Kept(key);
    if (!file || Ended(file->Process.Step) || !kept || kept->CItems.empty()) return false;
    // Copied before the cancel, whose notices can change the kept message.
    ImMsg copy = *kept;
    const int reason = online ? kReasonToOnline : kReasonToOffline;
    m_fileCtrl->Cancel(key, &reason, IFileCtrl::CodeCallback(), nullptr);
    ImItem& item = copy.CItems.front();
    // The new transfer gets an id of its own, so late notices of the cancelled one cannot be taken
    // for it.
    item.IdRef() = Utility::NewGuidString();
    FileChanged.Emit(&copy, true);  // saved under its new id before the transfer starts

    FileSendRequest r;
    r.Id = item.GetId();
    r.Type = FileTypeOf(item);
    r.Url = item.GetUrl();
    r.Digest = item.GetField(ImField::kDigest);
    r.Path = item.GetField(ImField::kLocalPath);
    r.Name = item.GetField(ImField::kName);
    r.Size = Int64Of(item.GetField(ImField::kSize));
    r.Online = online;
    r.Extra = false;
    r.Receiver = online ? PeerOf(copy) : copy.SessionId;
    // Only an upload to the server refers to the file id there.
    if (!online) r.ServerFileId = item.GetField(ImField::kFileId);
    // As in SendFile, the message must be kept before the transfer starts.
    RememberMsg(r.Id, copy, false);
    m_fileCtrl->Send(&r, IFileCtrl::FileCallback(this, &ImFileHandler::OnSent), new SendFileContext(r.Id, ReplyFn(), nullptr));
    return true;
}

// ---- offers and notices of peers and of the file service

ImMsg ImFileHandler::OfferMsg(const OnlineFileOffer& offer, bool online) {
    const FullJid sender = FullJid::Parse(offer.peer);
    ImMsg msg;
    msg.Id = offer.msgId;
    msg.From = sender.bare;
    msg.FromRs = sender.resource;
    msg.SessionId = sender.bare;
    msg.DateTime = offer.createTime;
    // An offered file is either online or remote, so one flag is the opposite of the other. Only
    // an online offer has an address to fetch from.
    ImItem item{{ImField::kId, offer.id},
                {ImField::kType, offer.type},
                {ImField::kName, offer.name},
                {ImField::kSize, StringHelper::Int64ToCString(offer.size)},
                {ImField::kIsOnline, Flag(online)},
                {ImField::kIsRemote, Flag(!online)}};
    if (online) item[ImField::kUrl] = offer.url;
    msg.CItems.push_back(std::move(item));
    // A repeated offer leaves the copy that is already kept, while the returned message has the
    // new values.
    RememberMsg(offer.id, msg, false);
    return msg;
}

bool ImFileHandler::OfferIdFree(const OnlineFileOffer& offer) const {
    const ImMsg* kept = Kept(offer.id);
    const FileInfo* file = m_fileCtrl ? m_fileCtrl->FindFile(offer.id) : nullptr;
    // An id with neither message nor record is free. A record without a message is refused below,
    // since nothing tells whose transfer it is.
    if (!kept && !file) return true;
    // The same peer's offer again (its own transfer) may take its record back; anybody else's may not.
    const FullJid sender = FullJid::Parse(offer.peer);
    // Both parts of the address must match, the bare address without regard to case and the
    // resource exactly, so another client of the same user is refused too.
    if (kept && kept->From.CompareNoCase(sender.bare) == 0 && kept->FromRs == sender.resource) return true;
    KLOG_ERROR(kImFileHandlerTag, u"offer of file %s from %s refused: the id is another transfer's", offer.id, offer.peer);
    return false;
}

void ImFileHandler::OnRemoteFileOffered(const OnlineFileOffer* offer) {
    if (!OfferIdFree(*offer)) return;
    const ImMsg msg = OfferMsg(*offer, false);
    if (m_fileCtrl) {
        // Step 0 without success: the file is known but nothing has been fetched.
        const FileSetRequest offered = SetRequest(offer->id, FileTypeOf(msg.CItems.front()), false, true, 0, false, 0);
        m_fileCtrl->Set(&offered, IFileStorage::Callback(), nullptr);
    }
    // Emitted after the message and the record are stored, so a listener can ask for the file at
    // once.
    MsgArrived.Emit(&msg);
}

void ImFileHandler::OnOnlineFileOffered(const OnlineFileOffer* offer) {
    if (!OfferIdFree(*offer)) return;
    const ImMsg msg = OfferMsg(*offer, true);
    if (m_fileCtrl) {
        FileSetRequest offered = SetRequest(offer->id, FileTypeOf(msg.CItems.front()), true, false, 0, false, 0);
        offered.Url = offer->url;
        m_fileCtrl->Set(&offered, IFileStorage::Callback(), nullptr);
    }
    MsgArrived.Emit(&msg);
    // The user asked for this file over the local network: it goes where the user said.
    auto pending = m_onlineDownloads.find(offer->msgId);
    // An offer that nobody asked for ends here and waits for a call of ReceiveFile.
    if (pending == m_onlineDownloads.end()) return;
    ItemFileRequest request;
    request.ItemId = offer->id;
    request.Path = pending->second;
    // Removed before the download starts, so the path serves one offer; a second one for the same
    // message is not fetched by itself.
    m_onlineDownloads.erase(pending);
    ReceiveFile(request, ReplyFn(), nullptr);
}

void ImFileHandler::OnOfflineFilePushed(const SharedFileEvent* event) {
    const FullJid sender = FullJid::Parse(event->operatorJid);
    const CurrentUserInfo& user = GetUserFolders();
    ImMsg msg;
    msg.Id = event->msgId;
    msg.From = sender.bare;
    msg.FromRs = sender.resource;
    msg.To = user.jid.bare;
    msg.ToRs = user.jid.resource;
    // The chat comes from the event's own peer field, while the operator is entered as the sender.
    msg.SessionId = event->peer;
    msg.DateTime = event->creationDate;
    msg.CItems.push_back(ImItem{{ImField::kId, event->id},
                                {ImField::kType, event->kind},
                                {ImField::kUrl, event->url},
                                {ImField::kName, event->name},
                                {ImField::kSize, StringHelper::Int64ToCString(event->size)},
                                {ImField::kIsOnline, kImFalse},
                                {ImField::kIsRemote, kImFalse}});
    // Keeping the message is what lets ReceiveFile find the item later. No file record is made
    // here.
    RememberMsg(event->id, msg, false);
    MsgArrived.Emit(&msg);
}

void ImFileHandler::EndPeerRecord(const ImItem& item, bool online, int step, bool success, int reason) {
    if (!m_fileCtrl) return;
    const FileInfo* file = m_fileCtrl->FindFile(item.GetId());
    if (file && Ended(file->Process.Step)) return;  // an ended transfer keeps its outcome
    // The opposite of `online` goes in as the remote flag, as in OfferMsg, so the record keeps the
    // road it was offered on.
    const FileSetRequest end = SetRequest(item.GetId(), FileTypeOf(item), online, !online, step, success, reason);
    m_fileCtrl->Set(&end, IFileStorage::Callback(), nullptr);
}

void ImFileHandler::OnPeerUpdate(const OnlineFileUpdate& update, bool online) {
    const ImMsg* kept = Kept(update.id);
    if (!kept || kept->CItems.empty()) return;
    // Copied before the record is changed, because that change can come back through OnFileChanged
    // and alter the kept message.
    const ImMsg snapshot = *kept;
    // Step 6, a download's end, since this side is the receiver of the file. The peer's word
    // decides between success and failure.
    EndPeerRecord(snapshot.CItems.front(), online, 6, update.isSuccess, kReasonPeer);
    FileChanged.Emit(&snapshot, false);
}

void ImFileHandler::OnRemoteFileUpdated(const OnlineFileUpdate* update) { OnPeerUpdate(*update, false); }
void ImFileHandler::OnOnlineFileUpdated(const OnlineFileUpdate* update) { OnPeerUpdate(*update, true); }

void ImFileHandler::OnOnlineFileCancelled(const PeerFileRequest* request) {
    const FileInfo* file = m_fileCtrl ? m_fileCtrl->FindFile(request->id) : nullptr;
    // A cancel that arrives after the end changes nothing.
    if (!file || Ended(file->Process.Step)) return;
    const int reason = kReasonPeer;
    // The reason marks the peer as the one who ended the transfer, in contrast to kReasonUser in
    // CancelFile.
    m_fileCtrl->Cancel(request->id, &reason, IFileCtrl::CodeCallback(), nullptr);
}

void ImFileHandler::OnOnlineOfferSent(AsyContext* context, void* reply) {
    if (static_cast<FilePlainResult*>(reply)->code == 0) return;
    const CString& id = static_cast<IdContext*>(context)->m_id;
    const ImMsg* kept = Kept(id);
    if (!kept || kept->CItems.empty() || !m_fileCtrl) return;
    const ImMsg snapshot = *kept;
    KLOG_ERROR(kImFileHandlerTag, u"peer did not take the offer : id = %s", id);
    const FileInfo* file = m_fileCtrl->FindFile(id);
    // A missing record counts as open, so the failure is recorded in that case too. A transfer
    // that has ended keeps its outcome, and the listeners are only asked to show it again.
    const bool open = !file || !Ended(file->Process.Step);
    if (open) {
        // The upload ends as failed (an upload's end step, so that it resumes as one); the controller
        // records the message as not sent rather than waiting for an end that never comes.
        const FileSetRequest failed =
            SetRequest(id, FileTypeOf(snapshot.CItems.front()), true, false, 15, false, kReasonOfferFailed);
        m_fileCtrl->Set(&failed, IFileStorage::Callback(), nullptr);
        PartsDone.Emit(&snapshot, false);
    }
    FileChanged.Emit(&snapshot, false);
}
