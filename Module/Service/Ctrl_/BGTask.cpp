/*
 * Runs the client's background chores: trimming the working set, measuring the server clock's
 * offset, announcing the day change and uploading logs or crash dumps. Session signals start and
 * stop the timers, and a push from the utility service can request the logs. An upload is a chain
 * of asynchronous steps that hand on copies of one UploadJob. Dumps are packed first and then ask
 * for address and token; logs get address and token first and are packed last. Whichever step
 * stops a job calls End, which deletes the archive and frees the log slot.
 */
#include "Module/Service/Ctrl_/BGTask.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <tinyxml.h>

#include "Module/FileTransfer/IFileTokenService.h"
#include "Module/FileTransfer/IFileTransfer.h"
#include "Module/IVizClient.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/FileHelper.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/ProcessMemory.h"
#include "platform/win32/Shell.h"
#include "platform/win32/WallClock.h"

namespace {

constexpr const char* kBGTaskTag = "BGTask";

Poco::LocalDateTime LocalNow() { return TimeHelper::ToTime(win32::WallClockMicros()); }

// The host of a URL in lower case; empty when it does not parse or names none.
void EmptyAndRemove(const CString& folder) {
    Utility::DeleteFolderContents(folder);
    RemoveDirectoryW(folder.GetString());
}

// Packs what the copy step put into `scratch` (below the program folder) into a new archive there.
bool PackScratch(const CString& programFolder, const CString& scratch, CString& zip) {
    // The name is set before packing, so End can delete the archive even when packing failed. The
    // GUID keeps a log and a dump archive apart, and placing it outside the scratch folder keeps
    // the archive from packing itself.
    zip = programFolder + Utility::NewGuidString() + u".zip";
    const bool packed = FileHelper::CompressFolder(scratch, zip);
    EmptyAndRemove(scratch);
    return packed;
}

}  // namespace

// One upload on its way: which kind, the address as given, the final address, the archive.
struct CBGTask::UploadJob : public AsyContext {
    // Chooses the order of the steps, the property asked for the address, and whether End releases
    // m_logBusy.
    bool dump = false;
    CString base;
    CString url;
    CString zip;
    bool packed = false;
};

// m_life holds this object's address for work done on other threads. The tasks keep only a weak
// pointer to it, so a result that arrives after destruction finds nothing to lock and is dropped.
CBGTask::CBGTask() : m_lastCheck(LocalNow()), m_life(std::make_shared<CBGTask*>(this)) {}

CBGTask::~CBGTask() {
    // The stored pointers may outlive their modules at shutdown. A module is touched only if it
    // still exists and is the very one Load connected to.
    if (ICtrl_UserSession* session = GetExistingModule<ICtrl_UserSession>(); session && session == m_session) {
        session->LoginSignal.Disconnect(this, &CBGTask::OnLogin);
        session->LogoutSignal.Disconnect(this, &CBGTask::OnLogout);
        session->ConnectSignal.Disconnect(this, &CBGTask::OnConnect);
        session->Disconnected.Disconnect(this, &CBGTask::OnDisconnected);
    }
    if (IVizClient* viz = GetExistingModule<IVizClient>(); viz && viz == m_viz)
        viz->MessageReceived.Disconnect(this, &CBGTask::OnMessage);
    if (GetExistingModule<ITimer>() == m_timer) {
        Kill(m_trimTimer);
        Kill(m_trimSoonTimer);
        Kill(m_dayTimer);
        Kill(m_queryTimer);
    }
}

// Only looks up modules and connects signals; no timer or request starts before a login or a
// connection.
void CBGTask::Load() {
    m_session = GetModule<ICtrl_UserSession>();
    m_dispatcher = GetModule<ITrdDispatch>();
    m_viz = GetModule<IVizClient>();
    m_timer = GetModule<ITimer>();
    m_app = GetModule<IApp>();
    m_tokens = GetModule<FTRAN::IFileTokenService>();
    m_transfer = GetModule<IFileTransfer>();
    if (m_viz) m_viz->MessageReceived.Connect(this, &CBGTask::OnMessage);
    if (m_session) {
        m_session->LoginSignal.Connect(this, &CBGTask::OnLogin);
        m_session->LogoutSignal.Connect(this, &CBGTask::OnLogout);
        m_session->ConnectSignal.Connect(this, &CBGTask::OnConnect);
        m_session->Disconnected.Connect(this, &CBGTask::OnDisconnected);
    }
}

// Zero means no timer. The id is cleared through the reference, so killing twice is harmless.
void CBGTask::Kill(int& timer) {
    if (timer && m_timer) m_timer->KillTimer(timer);
    timer = 0;
}

// ---- the session's events

void CBGTask::OnLogin() {
    // Each login tries to send the dumps still on disk. Without a dump folder the job ends quietly
    // in OnPacked.
    StartDumpUpload();
    // A second login without a logout in between must not leave two timers running.
    Kill(m_trimTimer);
    if (m_timer) m_trimTimer = m_timer->SetTimer(kTrimIntervalMs, TimerDelegate(this, &CBGTask::OnTrim), ITimer::kForever, nullptr);
    ScheduleDayCheck();
}

// The server-time timer is not stopped here: it follows the connection and ends in OnDisconnected.
void CBGTask::OnLogout(int) {
    Kill(m_trimTimer);
    Kill(m_trimSoonTimer);
    Kill(m_dayTimer);
}

void CBGTask::OnConnect() {
    // The first query goes out at once; the timer only repeats it.
    QueryServerTime();
    Kill(m_queryTimer);
    if (m_timer)
        m_queryTimer = m_timer->SetTimer(kServerTimeIntervalMs, TimerDelegate(this, &CBGTask::OnQueryTimer),
                                         ITimer::kForever, nullptr);
}

void CBGTask::OnDisconnected(int) { Kill(m_queryTimer); }

// ---- the working set

void CBGTask::OnTrim(AsyContext*, TimerTick*) { Trim(); }

// Each call restarts the one-shot timer, so a burst of calls ends in a single trim, kTrimSoonMs
// after the last one.
void CBGTask::TrimSoon() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    Kill(m_trimSoonTimer);
    if (m_timer) m_trimSoonTimer = m_timer->SetTimer(kTrimSoonMs, TimerDelegate(this, &CBGTask::OnTrimSoon), 1, nullptr);
}

void CBGTask::OnTrimSoon(AsyContext*, TimerTick*) {
    // The timer has used up its one run; its id must not be killed later.
    m_trimSoonTimer = 0;
    Trim();
}

void CBGTask::Trim() {
    // One trim at a time: further calls are dropped until the running task reports back on the UI
    // thread.
    if (m_trimming) return;
    const std::weak_ptr<CBGTask*> life = m_life;
    // A result of 0 means no task was started. The flag then stays false and the next call may try
    // again.
    m_trimming = DispatchTask(
        m_dispatcher, LogicalThread::Temporary,
        [] {
            std::uint64_t bytes = 0;
            // Trimmed pages have to be faulted back in when used again, so a small working set is
            // left alone.
            if (win32::ProcessMemory().WorkingSetBytes(bytes) && bytes > kTrimAboveBytes)
                win32::ProcessMemory().TrimWorkingSet();
        },
        LogicalThread::UI, [life] {
            if (auto self = life.lock()) (*self)->m_trimming = false;
        }) != 0;
}

// ---- the server clock

void CBGTask::OnQueryTimer(AsyContext*, TimerTick*) { QueryServerTime(); }

void CBGTask::QueryServerTime() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_viz) return;
    IData_UserSession* data = GetModule<IData_UserSession>();
    const CString domain = data ? data->GetUserFolders().domain : CString();
    const CString iq = VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, domain, VizDefine::kNsUtils, u"<getTime/>");
    // The context carries the local time of sending, which OnGetSvrTime needs to work out the
    // round trip.
    m_viz->SendIq(iq, IVizClient::ReplyFn(this, &CBGTask::OnGetSvrTime), new TimeContext(nullptr, LocalNow()),
                  kServerTimeTimeoutMs, 1);
}

// Assumes the server read its clock halfway through the round trip. Sent at 10:00:00, received at
// 10:00:04, server time 10:00:07: halfway is 10:00:02, so the offset is +5 s. Positive means the
// server is ahead.
Poco::Timespan CBGTask::ClockOffset(const Poco::LocalDateTime& sent, const Poco::LocalDateTime& received,
                                    const Poco::LocalDateTime& server) {
    const Poco::Timespan halfway((received - sent).totalMicroseconds() / 2);
    return server - (sent + halfway);
}

// The output may be written even when the result is false, so use it only after true.
bool CBGTask::ReadServerTime(const IqResult& reply, Poco::LocalDateTime& server) {
    int code = -1;
    const TiXmlElement* element = VizHelper::GetIqResult(reply, "/getTime", code);
    CString utc;
    XmlHelper::GetChildText(element, "UTC", utc);
    if (code != 0 || !element || utc.IsEmpty()) return false;
    server = VizHelper::SvrFmtTimeToLocalTime(utc);
    // an unreadable time reads as the epoch, which would move every time stamp sent back to 1970
    return server != TimeHelper::kEpoch;
}

void CBGTask::OnGetSvrTime(AsyContext* context, void* result) {
    Poco::LocalDateTime server;
    IData_UserSession* data = GetModule<IData_UserSession>();
    // On failure the previous offset stays in force until a later query succeeds.
    if (!ReadServerTime(*static_cast<IqResult*>(result), server) || !data) {
        KLOG_ERROR(kBGTaskTag, u"Get Server Time Fail!");
        return;
    }
    const Poco::Timespan offset = ClockOffset(static_cast<TimeContext*>(context)->m_time, LocalNow(), server);
    data->GetAccountInfo().serverClockOffset = offset;
    KLOG_INFO(kBGTaskTag, u"server clock offset %I64d ms", static_cast<std::int64_t>(offset.totalMilliseconds()));
}

// ---- the day change

std::int64_t CBGTask::DayCheckDelayMs(const Poco::LocalDateTime& now) {
    // At 23:59:30 the delay is 30000 ms plus the margin kDayCheckAfterMidnightMs, which puts the
    // check past midnight rather than on it.
    Poco::DateTime tomorrow(now.year(), now.month(), now.day());
    tomorrow += Poco::Timespan(1, 0, 0, 0, 0);  // calendar days: a day of a clock change still ends at midnight
    const Poco::LocalDateTime midnight(tomorrow.year(), tomorrow.month(), tomorrow.day());
    return (midnight - now).totalMilliseconds() + kDayCheckAfterMidnightMs;
}

void CBGTask::ScheduleDayCheck() {
    // The day is the server's, not the local clock's.
    const Poco::LocalDateTime today = VizHelper::GetServerTime();
    m_lastCheck = today;
    Kill(m_dayTimer);
    if (!m_timer) return;
    const std::int64_t delay = DayCheckDelayMs(today);
    // One shot, armed anew after each check, because the distance to the next midnight varies.
    // Even a 25-hour day is 90,000,000 ms, which fits an int.
    m_dayTimer = m_timer->SetTimer(static_cast<int>(delay), TimerDelegate(this, &CBGTask::OnOverToday), 1, nullptr);
}

void CBGTask::OnOverToday(AsyContext*, TimerTick*) {
    m_dayTimer = 0;
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    // The timer alone proves nothing, since a new clock offset may have moved the time meanwhile.
    // The year is compared too, because day numbers repeat every year. m_lastCheck moves on only
    // in ScheduleDayCheck, after the signal.
    if (now.year() != m_lastCheck.year() || now.dayOfYear() != m_lastCheck.dayOfYear()) {
        KLOG_INFO(kBGTaskTag, u"Time Over Today");
        DayChanged.Emit();
    }
    ScheduleDayCheck();
}

// ---- the server's command

bool CBGTask::ReadUploadCommand(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                CString& uploadDir) {
    // False means the stanza is not an upload command to obey. The sender is checked because
    // another sender's message with the same event must not start an upload. An absent uploadDir
    // is still a valid command: UploadLog then asks the server for the address.
    if (head.eventNs != VizDefine::kNsUtils) return false;
    CString name;
    const TiXmlElement* event = VizHelper::GetEventElement(stanza, name);
    if (!event || name != u"uploadBlackBox") return false;
    if (!VizHelper::IsFromService(head, VizDefine::kServiceUtils, domain)) {
        KLOG_ERROR(kBGTaskTag, u"uploadBlackBox from %s ignored: not the utility service", head.fromBare);
        return false;
    }
    XmlHelper::GetChildText(event, "uploadDir", uploadDir);
    return true;
}

void CBGTask::OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString&) {
    if (!head) return;
    IData_UserSession* data = GetModule<IData_UserSession>();
    CString dir;
    if (ReadUploadCommand(*head, stanza, data ? data->GetUserFolders().domain : CString(), dir)) UploadLog(dir);
}

// ---- uploads

CString CBGTask::UploadName(const CString& version, const CString& account, const Poco::LocalDateTime& time) {
    // The parts of the time are zero-padded: 7:08:09 on 5 March ends the stamp with "0305070809".
    // The encoding covers characters in the account that have a meaning of their own in a URL.
    return UrlHelper::EncodeQueryValue(FormatW(u"KX_windows-v%s--%s--%04d%02d%02d%02d%02d%02d.zip", version, account,
                                               time.year(), time.month(), time.day(), time.hour(), time.minute(),
                                               time.second()));
}

// A base ending in "/logs" with name "a.zip" and token "t" ends in "/logs/a.zip?token=t". If the
// base already has a query, the name extends it: "?dir=/logs" becomes "?dir=/logs/a.zip&token=t".
// An empty address is returned as it is, and OnToken ends the job on it.
CString CBGTask::UploadUrl(const CString& base, const CString& name, const CString& token) {
    CString url = base;
    VizHelper::ResolveFileUrl(url, CString());
    if (url.IsEmpty()) return url;
    if (url[url.GetLength() - 1] != u'/') url += u"/";
    url += name;
    url += url.Find(u'?') < 0 ? u"?token=" : u"&token=";
    url += UrlHelper::EncodeQueryValue(token);
    return url;
}

bool CBGTask::OnFileServiceHost(const CString& url) { return VizHelper::IsFileServiceUrl(url, true); }

void CBGTask::UploadLog(const CString& url) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // A request during a running log upload is dropped, not queued. The flag also keeps two jobs
    // out of the shared scratch folder. Only End clears it, so a new exit from the chain must go
    // through End or log uploads stay blocked.
    if (m_logBusy) return;
    m_logBusy = true;
    UploadJob job;
    job.base = url;
    if (url.IsEmpty()) {
        AskUrl(job);
    } else {
        AskToken(job);
    }
}

// Packs before asking anything, so the server is not troubled when there is no dump folder.
void CBGTask::StartDumpUpload() {
    UploadJob job;
    job.dump = true;
    Pack(job);
}

void CBGTask::AskUrl(const UploadJob& job) {
    if (!m_session) return End(job);
    // The reply arrives after the caller's job is gone, so the request gets its own copy. The
    // later steps do the same.
    m_session->GetSystemProperty({job.dump ? kDumpUrlProperty : kLogUrlProperty}, CString(), CString(), CString(),
                                 ICtrl_UserSession::ReplyFn(this, &CBGTask::OnUrl), new UploadJob(job));
}

void CBGTask::OnUrl(AsyContext* context, void* reply) {
    UploadJob job = *static_cast<UploadJob*>(context);
    const auto& answer = *static_cast<const SystemPropertyReply*>(reply);
    // One property was asked for, so only the first pair matters.
    if (answer.code != 0 || answer.properties.empty()) return End(job);
    job.base = answer.properties.front().second;
    // Only dumps have a fallback address.
    if (job.dump && job.base.IsEmpty()) job.base = kDefaultDumpUrl;
    AskToken(job);
}

void CBGTask::AskToken(const UploadJob& job) {
    if (!m_tokens) return End(job);
    m_tokens->GetToken(FTRAN::IFileTokenService::Callback(this, &CBGTask::OnToken), new UploadJob(job));
}

void CBGTask::OnToken(AsyContext* context, const FileTokenResult* token) {
    UploadJob job = *static_cast<UploadJob*>(context);
    // a failed token request does not stop the upload: the address carries an empty token
    IData_UserSession* data = GetModule<IData_UserSession>();
    IConfig* config = GetModule<IConfig>();
    const CString version = config ? config->GetStringResource()->GetString(u"Version") : CString();
    const CString account = data ? data->GetUserFolders().account : CString();
    job.url = UploadUrl(job.base, UploadName(version, account, LocalNow()), token ? token->token : CString());
    if (job.url.IsEmpty()) return End(job);
    // The address came from a push or a server property, and both the archive and the token would
    // go there. It is therefore checked before anything is sent.
    if (!OnFileServiceHost(job.url)) {
        KLOG_ERROR(kBGTaskTag, u"upload to %s refused: not the file service over HTTPS", job.base);
        return End(job);
    }
    // A dump job arrives here with its archive ready. Logs are packed only now, so a refused
    // address costs no packing.
    if (job.dump) {
        Upload(job);
    } else {
        Pack(job);
    }
}

bool CBGTask::PackLogs(const CString& programFolder, CString& zip) {
    const CString scratch = programFolder + kLogScratch;
    SHCreateDirectoryExW(nullptr, scratch.GetString(), nullptr);
    // Files left by a run that broke off would otherwise end up in the new archive.
    Utility::DeleteFolderContents(scratch);
    Utility::CopyFolder(programFolder + kLogFolder, scratch + kLogFolder, false);
    // The crash dumps go with the logs, in their own folder beside the log files.
    Utility::CopyFolder(programFolder + kDumpFolder, scratch + kLogFolder + kDumpFolderName, false);
    Utility::CopyFolder(programFolder + kXmppLogFolder, scratch + kXmppLogFolder, false);
    // The copy results are not examined: a log that does not exist is simply absent from the
    // archive.
    CopyFileW((programFolder + kSipLogFile).GetString(), (scratch + kSipLogFile).GetString(), FALSE);
    return PackScratch(programFolder, scratch, zip);
}

bool CBGTask::PackDumps(const CString& programFolder, CString& zip) {
    const CString dumps = programFolder + kDumpFolder;
    // After a successful upload OnUploaded removes this folder, so the next login stops here
    // unless new dumps have appeared. The archive name is still empty then, and End has nothing to
    // delete.
    if (!FileHelper::IsDirectory(dumps.Left(dumps.GetLength() - 1))) return false;  // named without its "/"
    const CString scratch = programFolder + kDumpScratch;
    SHCreateDirectoryExW(nullptr, scratch.GetString(), nullptr);
    Utility::DeleteFolderContents(scratch);
    Utility::CopyFolder(dumps, scratch, false);
    return PackScratch(programFolder, scratch, zip);
}

void CBGTask::Pack(const UploadJob& job) {
    // The path is fetched before the dispatch and captured by value; the worker itself uses only
    // static functions and the job.
    const CString program = m_app ? m_app->GetAppPaths().programFolder : CString();
    if (program.IsEmpty()) return End(job);
    const std::weak_ptr<CBGTask*> life = m_life;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Temporary, std::make_unique<UploadJob>(job),
        [program](UploadJob& j) { j.packed = j.dump ? PackDumps(program, j.zip) : PackLogs(program, j.zip); },
        LogicalThread::UI, [life](UploadJob& j) {
            if (auto self = life.lock()) (*self)->OnPacked(j);
        });
    // Without a task OnPacked will not be called, so the job has to end here.
    if (!task) End(job);
}

void CBGTask::OnPacked(UploadJob& job) {
    if (!job.packed) return End(job);
    // Dumps still need an address and a token; logs already have their final address.
    if (job.dump) {
        AskUrl(job);
    } else {
        Upload(job);
    }
}

void CBGTask::Upload(const UploadJob& job) {
    if (!m_transfer) return End(job);
    m_transfer->Upload(Utility::NewGuidString(), job.zip, job.url, 0, IFileTransfer::Callback(this, &CBGTask::OnUploaded),
                       new UploadJob(job));
}

void CBGTask::OnUploaded(AsyContext* context, void* done) {
    const UploadJob& job = *static_cast<UploadJob*>(context);
    // A missing result counts as a failure.
    const bool uploaded = done && static_cast<const FileTransferDone*>(done)->result == 0;
    KLOG_INFO(kBGTaskTag, u"%s upload %s", job.dump ? u"dump" : u"log", uploaded ? u"done" : u"failed");
    // The dumps go only after a successful upload; otherwise they stay for the next login's
    // attempt. The original logs are kept in either case.
    if (uploaded && job.dump && m_app) EmptyAndRemove(m_app->GetAppPaths().programFolder + kDumpFolder);
    End(job);
}

void CBGTask::End(const UploadJob& job) {
    // uploaded or not, the archive has served: what it packed is still there to be packed again
    if (!job.zip.IsEmpty()) DeleteFileW(job.zip.GetString());
    // A dump job can run beside a log upload and never took the flag. Clearing it here would let a
    // second log upload start too early.
    if (!job.dump) m_logBusy = false;
}
