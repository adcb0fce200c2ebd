/*
 * Keeps the server's texts and the versions of their packs in memory, backed by a store. A login
 * task fills both maps from the store. A second task, then a timer, asks the server for its pack
 * list and downloads each pack whose version differs from the held one. An archive is unpacked and
 * read on a temporary thread, and its texts are merged into memory and stored back on the thread
 * that started the work. The versions must be loaded before a check compares them, or every pack
 * counts as changed.
 */
#include "Module/Lang/LangCtrl.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "archive/ArchiveHelper.h"
#include "base/FileHelper.h"
#include "base/Json16.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kLangCtrlTag = "lang";

fs::path Native(const CString& path) { return fs::path(StringHelper::CStringToUtf8(path)); }

CString Stem(const CString& archive) { return archive.Left(archive.GetLength() - 7); }  // without ".tar.gz"

// The archive, a partial download of it, and what was unpacked from it.
void RemovePack(const CString& archive) {
    // Errors are ignored because most of these paths usually do not exist. For x.tar.gz this
    // removes x.tar.gz, x.tar.gz.tmp, the folder x and xtar.
    std::error_code ignored;
    fs::remove(Native(archive), ignored);
    fs::remove(Native(archive + u".tmp"), ignored);
    fs::remove_all(Native(Stem(archive) + u"/"), ignored);
    fs::remove_all(Native(Stem(archive) + u"tar"), ignored);
}

}  // namespace

// The downloads of one check.
struct LangCtrl::Progress {
    // Shared by the downloads of one check. Each check makes its own, so two that overlap do not
    // mix their counts.
    std::size_t done = 0;
    std::size_t requested = 0;
};

class LangCtrl::DownloadContext : public AsyContext {
public:
    std::shared_ptr<Progress> progress;
    LangPack item;
    CString archive;
};

LangCtrl::~LangCtrl() {
    // The session may have been destroyed first, so the pointer is used only while the registry
    // still returns the same object.
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->LogoutSignal.Disconnect(this, &LangCtrl::OnLoggedOut);
        m_session->Disconnected.Disconnect(this, &LangCtrl::OnDisconnected);
    }
}

void LangCtrl::Load() {
    m_store = GetModule<ILangStorage>();
    m_config = GetModule<IConfigCtrl>();
    m_session = GetModule<ICtrl_UserSession>();
    m_files = GetModule<IFileCtrl>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_timers = GetModule<ITimer>();
    // Without a session no task is registered, which is why the task methods use m_session without
    // a test.
    if (!m_session) return;
    m_session->LogoutSignal.Connect(this, &LangCtrl::OnLoggedOut);
    m_session->Disconnected.Connect(this, &LangCtrl::OnDisconnected);
    m_loadTask = m_session->RegTask(2, ICtrl_UserSession::TaskFn(this, &LangCtrl::OnLoadTask), 0);
    m_checkTask = m_session->RegTask(3, ICtrl_UserSession::TaskFn(this, &LangCtrl::OnCheckTask), 0);
}

void LangCtrl::Clear() {
    KillTimer();
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        if (m_loadTask) m_session->UnregTask(m_loadTask);
        if (m_checkTask) m_session->UnregTask(m_checkTask);
    }
    // Zero marks a task as not registered, so a second call does not unregister it again.
    m_loadTask = m_checkTask = 0;
}

const LangEntry* LangCtrl::GetText(const CString& id) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto it = m_texts.find(id);
    return it == m_texts.end() ? nullptr : &it->second;
}

// ---- login tasks and the timer

void LangCtrl::OnLoadTask(std::intptr_t, int*) {
    if (!m_session->IsLoginTaskRun() || !m_store) {
        // The task has to be ended on every path: here at once when there is nothing to load,
        // otherwise in OnLangs.
        m_session->EndTask(m_loadTask);
        return;
    }
    // The versions are asked first because only the answer with the texts ends the task.
    m_store->GetVersions(ILangStorage::Callback<ILangStorage::VersionsResult>(this, &LangCtrl::OnVersions), nullptr);
    m_store->GetLangs(ILangStorage::Callback<ILangStorage::LangsResult>(this, &LangCtrl::OnLangs), nullptr);
}

void LangCtrl::OnVersions(AsyContext*, ILangStorage::VersionsResult* result) {
    // std::move is only a cast here: the key is taken from row.Id before the assignment empties
    // the row.
    for (LangVersionEntry& row : result->rows) m_versions[row.Id] = std::move(row);
}

void LangCtrl::OnLangs(AsyContext*, ILangStorage::LangsResult* result) {
    for (LangEntry& row : result->rows) m_texts[row.Id] = std::move(row);
    // Emitted before the task ends, so listeners find the texts in place when the login goes on.
    TextsLoadedSignal.Emit();
    m_session->EndTask(m_loadTask);
}

void LangCtrl::OnCheckTask(std::intptr_t, int*) {
    // The task does not wait for this check; the server's answer arrives later in OnLangConfig.
    CheckLangs();
    KillTimer();  // a check task without a disconnection before it keeps one timer
    if (m_timers) m_timer = m_timers->SetTimer(kCheckIntervalMs, TimerDelegate(this, &LangCtrl::OnTimer), ITimer::kForever, nullptr);
    m_session->EndTask(m_checkTask);
}

void LangCtrl::OnTimer(AsyContext*, TimerTick*) { CheckLangs(); }

void LangCtrl::KillTimer() {
    if (m_timer && m_timers) m_timers->KillTimer(m_timer);
    // Zero means no timer, so calling this repeatedly is harmless.
    m_timer = 0;
}

void LangCtrl::OnLoggedOut(int) {
    KillTimer();
    // The texts and versions belong to the user's login, and the next load task merges into these
    // maps instead of replacing them, so they must start empty.
    m_texts.clear();
    m_versions.clear();
}

// The texts stay usable while offline. Only the checks stop, until the next check task sets a new
// timer.
void LangCtrl::OnDisconnected(int) { KillTimer(); }

// ---- the check

void LangCtrl::CheckLangs() {
    if (!m_config) return;
    m_config->GetLangConfig(GetUserFolders().bareJid, IConfigCtrl::ReplyFn(this, &LangCtrl::OnLangConfig), nullptr);
}

void LangCtrl::OnLangConfig(AsyContext*, void* reply) {
    const auto* config = static_cast<const LangConfigReply*>(reply);
    if (!config) return;
    std::vector<LangPack> changed;
    for (const LangPack& item : config->packs) {
        // The file id becomes part of paths that are written and deleted below, so it must be a
        // plain file name. A refused pack does not stop the others.
        if (!FileHelper::IsSafeFileName(item.fileId)) {
            KLOG_ERROR(kLangCtrlTag, u"language pack refused : file id = %s", item.fileId);
            continue;
        }
        auto held = m_versions.find(item.id);
        // Any difference counts, so a pack the server has set back to an earlier version is
        // fetched again too.
        if (held == m_versions.end() || held->second.Version != item.version) changed.push_back(item);
    }
    const CString temp = FileHelper::GetTempDir();
    if (changed.empty() || !m_files || temp.IsEmpty()) return;
    auto progress = std::make_shared<Progress>();
    // The full number is set before the first download starts. Counting up inside the loop would
    // let an early answer match a partial total and emit the signal too soon.
    progress->requested = changed.size();
    for (const LangPack& item : changed) {
        auto* context = new DownloadContext;
        context->progress = progress;
        context->item = item;
        context->archive = temp + item.fileId + u".tar.gz";
        // Leftovers of an earlier attempt must go first, because ParseArchive reads whatever files
        // lie in the unpacked folder.
        RemovePack(context->archive);
        FileReceiveRequest request;
        request.Id = Utility::NewGuidString();
        request.Type = FileInfo::kPlainHttp;
        request.Transient = true;
        request.Url = item.url;
        VizHelper::ResolveFileUrl(request.Url, CString());
        request.Path = context->archive;
        m_files->Receive(&request, IFileCtrl::FileCallback(this, &LangCtrl::OnReceiveLang), context);
    }
}

void LangCtrl::OnReceiveLang(AsyContext* context, FileResult* result) {
    auto* download = static_cast<DownloadContext*>(context);
    if (!FileSucceeded(result)) {
        KLOG_ERROR(kLangCtrlTag, u"language pack download fail : id = %s", download->item.id);
        RemovePack(download->archive);
        // A failed download counts as done too, otherwise the check's signal would never come. The
        // held version stays as it was, so the next check tries this pack again.
        return Done(download->progress);
    }
    struct Parse {
        std::shared_ptr<Progress> progress;
        LangPack item;
        CString archive;
        bool success = false;
        std::map<CString, LangEntry> parsed;
    };
    // The work gets its own copies, because it runs after this callback has returned.
    auto parse = std::make_unique<Parse>(Parse{download->progress, download->item, download->archive, false, {}});
    const int reply = m_dispatcher ? m_dispatcher->GetCurrentTrdId() : LogicalThread::UI;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Temporary, std::move(parse),
        [](Parse& p) { p.success = ParseArchive(p.archive, p.parsed); }, reply,
        [this](Parse& p) {
            if (p.success) {
                std::vector<LangEntry> rows;
                for (auto& [id, entry] : p.parsed) {
                    LangEntry& held = m_texts[id];
                    held.Id = entry.Id;
                    // The languages of an id are replaced as a whole: an entry held with en and de
                    // that comes with en alone keeps only en. Ids the pack does not contain stay
                    // as they are.
                    held.Langs = entry.Langs;
                    rows.push_back(std::move(entry));
                }
                if (m_store) {
                    // The texts are handed over before the version. In the opposite order, a stop
                    // in between could leave the pack marked as current without its texts.
                    m_store->SetLangs(std::move(rows), {}, nullptr);
                    m_store->SetVersions({{p.item.id, p.item.version}}, {}, nullptr);
                }
                // Set even without a store, so later checks in this login do not download the same
                // pack again.
                m_versions[p.item.id] = {p.item.id, p.item.version};
            } else {
                KLOG_ERROR(kLangCtrlTag, u"language pack not applied : id = %s", p.item.id);
            }
            Done(p.progress);
        });
    // Without a task the completion above never runs, so this download is counted here.
    if (!task) Done(download->progress);
}

void LangCtrl::Done(const std::shared_ptr<Progress>& progress) {
    // Equality is reached once, by the last download to end, so one check emits one signal.
    if (++progress->done == progress->requested) TextsUpdatedSignal.Emit();
}

// ---- readers

bool LangCtrl::ParsePackFile(const CString& text, std::map<CString, LangEntry>& parsed) {
    // Turns the file from language first to id first: {"en":{"ok":"OK"},"de":{"ok":"Gut"}} becomes
    // one entry ok with the texts en and de. The map is added to, not cleared, so several files
    // build up one pack.
    Json16::Document doc;
    if (Json16::Parse(doc, text) != 0 || !doc.IsObject()) return false;
    for (auto lang = doc.MemberBegin(); lang != doc.MemberEnd(); ++lang) {
        const CString tag = Json16::GetString(lang->name);
        if (tag == u"version" || !lang->value.IsObject()) continue;
        for (auto text = lang->value.MemberBegin(); text != lang->value.MemberEnd(); ++text) {
            if (!text->value.IsString()) continue;
            const CString id = Json16::GetString(text->name);
            LangEntry& entry = parsed[id];
            entry.Id = id;
            entry.Langs[tag] = Json16::GetString(text->value);
        }
    }
    return true;
}

bool LangCtrl::ParseArchive(const CString& archive, std::map<CString, LangEntry>& parsed) {
    const CString folder = Stem(archive) + u"/";
    bool success = false;
    if (!ArchiveHelper::Extract(archive, folder)) {
        KLOG_ERROR(kLangCtrlTag, u"extract language pack fail : path = %s", archive);
    } else {
        std::error_code error;
        std::vector<fs::path> files;
        // Only files directly in the folder are read. Links need their own test, since
        // is_regular_file follows them to their target.
        for (fs::directory_iterator it(Native(folder), error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file(error) && !it->is_symlink(error)) files.push_back(it->path());
        // Directory order is unspecified, and a later file overrides an earlier one for the same
        // id and language, so sorting makes the outcome repeatable.
        std::sort(files.begin(), files.end());
        success = true;
        for (const fs::path& file : files) {
            const CString path = StringHelper::Utf8ToCString(file.string().c_str());
            // The size is checked before reading, so an oversized file is never loaded into
            // memory.
            const auto size = fs::file_size(file, error);
            if (error || size > static_cast<std::uintmax_t>(kMaxFileBytes) ||
                !ParsePackFile(StringHelper::Utf8ToCString(FileHelper::ReadFileToString(path).c_str()), parsed)) {
                KLOG_ERROR(kLangCtrlTag, u"language file too large or not readable : %s", path);
                // The files read before it count; a first file that fails leaves the pack unapplied.
                success = &file != &files.front();
                // With files a, b and c where b fails, the texts of a are applied, c is not read,
                // and the pack's version is recorded.
                break;
            }
        }
    }
    // Runs after success and failure alike; by now everything needed is in parsed.
    RemovePack(archive);
    return success;
}
