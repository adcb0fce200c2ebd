#include "Module/Im/Component/ImRecycleHandler.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "Module/Component/ImItems.h"
#include "Module/Conversation/IConversationCtrl.h"
#include "Module/Im/Component/ImFileHandler.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/ResolvedPath.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kImRecycleHandlerTag = "Im";
constexpr const char16_t* kUnreadEnabled = u"msg.client.recycle.enabled";
constexpr const char16_t* kUnreadIdle = u"msg.idleTime";
constexpr const char16_t* kUnreadInterval = u"msg.recycle.interval";
constexpr const char16_t* kReadEnabled = u"msg.client.recycle.enabled.read";
constexpr const char16_t* kReadIdle = u"msg.idleTime.read";
constexpr const char16_t* kReadInterval = u"msg.recycle.interval.read";

// The server sends spans as decimal milliseconds; a missing or unreadable one is 0.
std::int64_t SpanOf(const CString& value) {
    const std::int64_t ms = StringHelper::CStringToInt64(value.GetString());
    if (ms > INT64_MAX / 1000) return INT64_MAX / 1000 * 1000;
    if (ms < INT64_MIN / 1000) return INT64_MIN / 1000 * 1000;
    return ms * 1000;
}

// A timer period: at least kMinIntervalMs (a zero period would run the pass without pause), at most
// what a timer takes.
int PeriodOf(std::int64_t span) {
    return static_cast<int>(std::clamp<std::int64_t>(span / 1000, ImRecycleHandler::kMinIntervalMs, INT_MAX));
}

using ResolvedPath::Native;
using ResolvedPath::Within;
fs::path Resolved(const CString& path) { return ResolvedPath::Of(path); }

bool IsFileItem(const ImItem& item) {
    const CString& type = item.GetType();
    return type == ImType::kFile || type == ImType::kMsgFile;
}

}  // namespace

// Every answer finds the handler only while it lives.
struct RecycleLife {
    ImRecycleHandler* handler = nullptr;
};

class ImRecycleHandler::FileMsgsContext : public AsyContext {
public:
    std::weak_ptr<RecycleLife> Life;
    Poco::LocalDateTime Before;
    bool Unread = false;
    std::unordered_set<CString> Ids;  // unread pass: the deleted ones; read pass: the spared ones
    RecycleFolderJob Job;
};

namespace {

class ConfigContext : public AsyContext {
public:
    explicit ConfigContext(std::weak_ptr<RecycleLife> life) : Life(std::move(life)) {}
    std::weak_ptr<RecycleLife> Life;
};

}  // namespace

const std::vector<CString>& ImRecycleHandler::SettingNames() {
    static const std::vector<CString> names{kUnreadEnabled, kUnreadIdle, kUnreadInterval,
                                            kReadEnabled,   kReadIdle,   kReadInterval};
    return names;
}

ImRecycleHandler::ImRecycleHandler(UnreadCachesFn unreadCaches, ReadStatesFn applyReadStates,
                                   RefreshFn refreshConversations)
    : m_unreadCaches(unreadCaches),
      m_applyReadStates(applyReadStates),
      m_refreshConversations(refreshConversations),
      m_life(std::make_shared<RecycleLife>(RecycleLife{this})) {
    m_store = GetModule<IStorage_Im>();
    m_config = GetModule<IConfigCtrl>();
    m_timer = GetModule<ITimer>();
    m_conversations = GetModule<IConversationCtrl>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_session = GetModule<ICtrl_UserSession>();
    if (m_config) m_config->PropertiesUpdated.Connect(this, &ImRecycleHandler::OnConfigChanged);
    if (m_session) m_session->Disconnected.Connect(this, &ImRecycleHandler::OnDisconnected);
}

ImRecycleHandler::~ImRecycleHandler() {
    m_life->handler = nullptr;
    if (m_config && GetExistingModule<IConfigCtrl>() == m_config)
        m_config->PropertiesUpdated.Disconnect(this, &ImRecycleHandler::OnConfigChanged);
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->Disconnected.Disconnect(this, &ImRecycleHandler::OnDisconnected);
    StopTimers();
}

bool ImRecycleHandler::Alive(ITimer* timer) const { return timer && GetExistingModule<ITimer>() == timer; }

// ---- configuration

void ImRecycleHandler::RequestConfig() {
    if (!m_config) return;
    m_config->RequestGeneralConfig(
        SettingNames(), IConfigCtrl::ReplyFn(+[](AsyContext* context, void* reply) {
            auto life = static_cast<ConfigContext*>(context)->Life.lock();
            if (life && life->handler) life->handler->OnConfig(context, reply);
        }),
        new ConfigContext(m_life));
}

void ImRecycleHandler::OnConfig(AsyContext*, void* reply) {
    const auto& answer = *static_cast<const PropertyListReply*>(reply);
    if (answer.code == 0) {
        m_settings = RecycleSettings();
        for (const auto& [name, value] : answer.properties) ApplyPair(name, value, false);
    }
    RecycleUnreadIm();
    RecycleReadIm();
}

void ImRecycleHandler::ApplyPair(const CString& name, const CString& value, bool pushed) {
    const int unreadPeriod = PeriodOf(m_settings.UnreadInterval), readPeriod = PeriodOf(m_settings.ReadInterval);
    if (name == kUnreadEnabled) {
        m_settings.UnreadEnabled = StringHelper::CStringToBool(value.GetString());
        if (pushed && m_settings.UnreadEnabled) RecycleUnreadIm();
    } else if (name == kUnreadIdle) {
        m_settings.UnreadIdle = SpanOf(value);
    } else if (name == kUnreadInterval) {
        m_settings.UnreadInterval = SpanOf(value);
        if (pushed && m_unreadTimer != -1 && Alive(m_timer) && PeriodOf(m_settings.UnreadInterval) != unreadPeriod)
            m_timer->ModifyTimer(PeriodOf(m_settings.UnreadInterval), m_unreadTimer,
                                 TimerDelegate(this, &ImRecycleHandler::OnUnreadTimer), nullptr);
    } else if (name == kReadEnabled) {
        m_settings.ReadEnabled = StringHelper::CStringToBool(value.GetString());
        if (pushed && m_settings.ReadEnabled) RecycleReadIm();
    } else if (name == kReadIdle) {
        m_settings.ReadIdle = SpanOf(value);
    } else if (name == kReadInterval) {
        m_settings.ReadInterval = SpanOf(value);
        if (pushed && m_readTimer != -1 && Alive(m_timer) && PeriodOf(m_settings.ReadInterval) != readPeriod)
            m_timer->ModifyTimer(PeriodOf(m_settings.ReadInterval), m_readTimer,
                                 TimerDelegate(this, &ImRecycleHandler::OnReadTimer), nullptr);
    }
}

void ImRecycleHandler::OnConfigChanged(const PropertyList* properties) {
    for (const auto& [name, value] : *properties) ApplyPair(name, value, true);
}

// ---- timers

void ImRecycleHandler::Arm(bool unread) {
    int& id = unread ? m_unreadTimer : m_readTimer;
    if (!Alive(m_timer)) return;
    if (id != -1) m_timer->KillTimer(id);
    id = m_timer->SetTimer(PeriodOf(unread ? m_settings.UnreadInterval : m_settings.ReadInterval),
                           TimerDelegate(this, unread ? &ImRecycleHandler::OnUnreadTimer : &ImRecycleHandler::OnReadTimer),
                           1, nullptr);
    if (id == 0) id = -1;
}

void ImRecycleHandler::OnUnreadTimer(AsyContext*, TimerTick*) {
    m_unreadTimer = -1;
    RecycleUnreadIm();
}

void ImRecycleHandler::OnReadTimer(AsyContext*, TimerTick*) {
    m_readTimer = -1;
    RecycleReadIm();
}

void ImRecycleHandler::StopTimers() {
    if (Alive(m_timer)) {
        if (m_unreadTimer != -1) m_timer->KillTimer(m_unreadTimer);
        if (m_readTimer != -1) m_timer->KillTimer(m_readTimer);
    }
    m_unreadTimer = m_readTimer = -1;
}

void ImRecycleHandler::OnDisconnected(int) {
    StopTimers();
    m_waitingUnread = m_waitingRead = false;
}

// ---- passes

void ImRecycleHandler::RecycleUnreadIm() { Recycle(true); }
void ImRecycleHandler::RecycleReadIm() { Recycle(false); }

void ImRecycleHandler::SetUnreadKnown(bool known) {
    m_unreadKnown = known;
    if (!known) return;
    const bool unread = std::exchange(m_waitingUnread, false), read = std::exchange(m_waitingRead, false);
    if (unread) Recycle(true);
    if (read) Recycle(false);
}

void ImRecycleHandler::Recycle(bool unread) {
    if (!(unread ? m_settings.UnreadEnabled : m_settings.ReadEnabled)) return;
    if (!m_unreadKnown) {
        KLOG_INFO(kImRecycleHandlerTag, u"Recycle waits for the unread messages");
        (unread ? m_waitingUnread : m_waitingRead) = true;
        return;
    }
    KLOG_INFO(kImRecycleHandlerTag, unread ? u"Start Recycle Unread Im" : u"Start Recycle Read Im");
    const Poco::LocalDateTime before = TimeHelper::ToTime(TimeHelper::ToTimestamp(VizHelper::GetServerTime()) -
                                                          (unread ? m_settings.UnreadIdle : m_settings.ReadIdle));
    std::vector<ImMsg> cached;
    if (m_unreadCaches) m_unreadCaches(cached);
    std::vector<CString> all, old;
    for (const ImMsg& msg : cached) {
        all.push_back(msg.Id);
        if (msg.DateTime < before) old.push_back(msg.Id);
    }
    OldImsFilter filter;
    filter.Before = before;
    auto files = std::make_unique<FileMsgsContext>();
    files->Life = m_life;
    files->Before = before;
    files->Unread = unread;
    files->Job = FolderJob();
    // An unread pass deletes only the old unread messages: none of them, nothing to delete (an empty
    // list would read as every old message).
    bool deleting = true;
    if (unread) {
        filter.Ids = old;
        files->Ids.insert(old.begin(), old.end());
        deleting = !old.empty();
    } else {
        filter.ExceptIds = all;
        files->Ids.insert(all.begin(), all.end());
    }
    if (deleting && m_store) {
        // The received files of what goes are looked up first (the store runs its requests in order).
        m_store->GetAllFileMsg(IStorage_Im::Callback<ImMsgsResult>(+[](AsyContext* context, ImMsgsResult* result) {
                                   auto* c = static_cast<FileMsgsContext*>(context);
                                   auto life = c->Life.lock();
                                   if (life && life->handler) life->handler->OnFileMsgs(context, result);
                                   delete c;
                               }),
                               files.release());
        m_store->DelOldIms(filter, IStorage_Im::Callback<ImStoreResult>(), nullptr);
    }
    if (unread && !old.empty() && m_applyReadStates) m_applyReadStates(old);
    UpdateConversations(before);
    if (files) StartClearing(std::move(files->Job));
    KLOG_INFO(kImRecycleHandlerTag, unread ? u"End Recycle Unread Im" : u"End Recycle Read Im");
    Arm(unread);
}

void ImRecycleHandler::OnFileMsgs(AsyContext* context, ImMsgsResult* result) {
    auto& c = *static_cast<FileMsgsContext*>(context);
    if (result->Code == 0 && result->Msgs) {
        for (const ImMsg& msg : *result->Msgs) {
            const bool goes = c.Unread ? c.Ids.count(msg.Id) > 0 : msg.DateTime < c.Before && !c.Ids.count(msg.Id);
            if (!goes) continue;
            for (const ImItem& item : msg.CItems) {
                const CString& path = item.GetField(ImField::kLocalPath);
                if (IsFileItem(item) && !path.IsEmpty()) c.Job.Files.push_back(path);
            }
        }
    }
    StartClearing(std::move(c.Job));
}

RecycleFolderJob ImRecycleHandler::FolderJob() const {
    RecycleFolderJob job;
    if (!GetModule<IData_UserSession>()) return job;
    const CurrentUserInfo& user = GetUserFolders();
    // Each folder with the root it was made below.
    auto below = [](const CString& folder, const char16_t* relative) {
        const CString tail(relative);
        const bool ok = folder.GetLength() > tail.GetLength() && folder.Right(tail.GetLength()) == tail;
        return RecycleFolderJob::Folder{ok ? folder.Left(folder.GetLength() - tail.GetLength()) : CString(), folder};
    };
    for (const auto& [folder, relative] : {std::pair{&user.imageTempFolder, UserFolders::kImageTemp},
                                           std::pair{&user.voiceTempFolder, UserFolders::kVoiceTemp},
                                           std::pair{&user.videoTempFolder, UserFolders::kVideoTemp}}) {
        const RecycleFolderJob::Folder f = below(*folder, relative);
        if (!f.Root.IsEmpty()) job.Folders.push_back(f);
    }
    job.FileRecv = below(user.fileRecvFolder, UserFolders::kFileRecv);
    if (IniSettings* settings = GetUserConfig()) job.SaveFolder = settings->GetWholeString(ImFileHandler::kSaveFolderSetting);
    return job;
}

void ImRecycleHandler::StartClearing(RecycleFolderJob job) {
    if (job.Folders.empty() && job.FileRecv.Root.IsEmpty()) return;
    DispatchTask(m_dispatcher, LogicalThread::Temporary, std::make_unique<RecycleFolderJob>(std::move(job)),
                 [](RecycleFolderJob& j) { ClearCacheFolders(j); });
}

namespace {

// The folder resolved, when it lies strictly below its resolved root; else empty.
fs::path Checked(const RecycleFolderJob::Folder& folder) {
    const fs::path root = Resolved(folder.Root), resolved = Resolved(folder.Path);
    if (root.empty() || resolved == root || !Within(resolved, root)) return fs::path();
    return resolved;
}

}  // namespace

void ImRecycleHandler::ClearCacheFolders(const RecycleFolderJob& job) {
    const fs::path save = Resolved(job.SaveFolder);
    for (const RecycleFolderJob::Folder& folder : job.Folders) {
        // No link leads out, and the chosen save folder is not inside.
        const fs::path resolved = Checked(folder);
        if (resolved.empty() || Within(save, resolved)) continue;
        FileHelper::ClearFolder(StringHelper::Utf8ToCString(resolved.string().c_str()));
    }
    const fs::path received = Checked(job.FileRecv);
    if (received.empty()) return;
    for (const CString& file : job.Files) {
        const fs::path native = Native(file);
        if (!native.has_filename()) continue;
        const fs::path folder = Resolved(StringHelper::Utf8ToCString(native.parent_path().string().c_str()));
        if (!Within(folder, received) || Within(folder, save)) continue;
        const fs::path target = folder / native.filename();
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        // A file or a link (the link goes, not what it points to); never a folder.
        if (error || !(fs::is_regular_file(status) || fs::is_symlink(status))) continue;
        fs::remove(target, error);
    }
}

// ---- the conversation list

void ImRecycleHandler::UpdateConversations(const Poco::LocalDateTime& before) {
    if (!m_conversations || !m_refreshConversations) return;
    std::vector<ConversationInfo> all;
    m_conversations->GetAll(all);
    std::set<CString> old;
    for (const ConversationInfo& info : all)
        if (info.Time < before) old.insert(info.Id);
    if (!old.empty()) m_refreshConversations(old);
}
