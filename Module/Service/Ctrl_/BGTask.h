#pragma once
// The housekeeping while a user is signed in:
//  - the server clock: "<getTime/>" at every connection and every hour while connected; the offset
//    (server time against the moment halfway between sending and receiving) goes into the account record;
//  - the day change: a one-shot timer a minute after the next midnight of the server-corrected clock
//    emits DayChanged when the date has moved;
//  - the working-set trim: every minute while signed in, and 2 s after the last TrimSoon, above 200 MiB
//    resident; on a temporary thread (a trim after a large load takes milliseconds, holding the
//    allocator's arenas in turn), one at a time;
//  - support uploads: crash dumps after every login (to "client.log.error.upload.url"), logs and the
//    dumps with them when the server's utility service pushes "uploadBlackBox" (to its "uploadDir" or
//    "client.log.bakbox.upload.url").
//    Files are packed on a temporary thread and posted by the file-transfer engine with the file token.
//
// Outside input is held to the server: "uploadBlackBox" counts only from the account's own utility
// service, and an upload goes only over HTTPS to the host of the configured file service. An archive that
// was not uploaded is deleted (the dumps stay for the next login). User-interface thread only; the
// calendar is win32::WallClockMicros, the memory figures win32::ProcessMemory.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <memory>

#include "Module/Service/IBGTask.h"
#include "Module/Service/IModule.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/VizRecords.h"

class IApp;
class ICtrl_UserSession;
class IFileTransfer;
class ITrdDispatch;
class IVizClient;
class TiXmlElement;
struct FileTokenResult;
namespace FTRAN {
class IFileTokenService;
}

class CBGTask : public IBGTask, public ModuleImpl<CBGTask> {
public:
    static constexpr int kTrimIntervalMs = 60000;
    static constexpr int kTrimSoonMs = 2000;
    static constexpr std::uint64_t kTrimAboveBytes = 209715200;  // 200 MiB
    static constexpr int kServerTimeIntervalMs = 3600000;
    static constexpr int kServerTimeTimeoutMs = 20000;
    static constexpr int kDayCheckAfterMidnightMs = 60000;

    // Below the program folder.
    static constexpr const char16_t* kLogFolder = u"log/";           // the logger's files
    static constexpr const char16_t* kXmppLogFolder = u"XmppLog/";   // the XMPP library's
    static constexpr const char16_t* kSipLogFile = u"QelSipUA.log";  // the SIP library's
    static constexpr const char16_t* kDumpFolder = u"Log/DumpLog/";  // the crash handler's dumps
    static constexpr const char16_t* kDumpFolderName = u"DumpLog/";  // where the log archive holds them
    static constexpr const char16_t* kLogScratch = u"PackageLog/";
    static constexpr const char16_t* kDumpScratch = u"PackageDump/";

    static constexpr const char16_t* kLogUrlProperty = u"client.log.bakbox.upload.url";
    static constexpr const char16_t* kDumpUrlProperty = u"client.log.error.upload.url";
    // When the server names no dump address: its host is a placeholder that the server's URL rewriting
    // list turns into the file server's address (unrewritten it fails the host check).
    static constexpr const char16_t* kDefaultDumpUrl = u"https://kx-file-server:9090/plugins/eimplugin/webdav/logs/windows/";

    CBGTask();
    ~CBGTask() override;

    void UploadLog(const CString& url) override;
    void QueryServerTime() override;
    void TrimSoon() override;

    // IModule: finds its modules and follows the session and the server's pushes.
    void Load() override;

    // ---- pure pieces (shared with the tests)
    // "KX_windows-v<version>--<account>--<yyyymmddhhmmss>.zip", fit for a URL path.
    static CString UploadName(const CString& version, const CString& account, const Poco::LocalDateTime& time);
    // The base URL through the server's URL rewriting, then "/" unless it ends with one, the name, and the
    // token as "?token=" or (when the URL holds a "?") "&token="; empty when the rewritten URL is empty.
    static CString UploadUrl(const CString& base, const CString& name, const CString& token);
    // True for an https URL whose host is that of the configured file service (either base URL).
    static bool OnFileServiceHost(const CString& url);
    // The server clock against ours: server - (sent + (received - sent) / 2).
    static Poco::Timespan ClockOffset(const Poco::LocalDateTime& sent, const Poco::LocalDateTime& received,
                                      const Poco::LocalDateTime& server);
    // Milliseconds from `now` to a minute after the next midnight.
    static std::int64_t DayCheckDelayMs(const Poco::LocalDateTime& now);
    // The "UTC" of a "getTime" reply as local time; false for a failed reply or a missing, empty or
    // unreadable time.
    static bool ReadServerTime(const IqResult& reply, Poco::LocalDateTime& server);
    // An "uploadBlackBox" push from the utility service of `domain`: true and its "uploadDir" (empty when
    // absent); false for any other message.
    static bool ReadUploadCommand(const StanzaHead& head, TiXmlElement* stanza, const CString& domain,
                                  CString& uploadDir);
    // The packing steps (any thread): the archive's path in `zip`; false when nothing was packed.
    static bool PackLogs(const CString& programFolder, CString& zip);
    static bool PackDumps(const CString& programFolder, CString& zip);

    // For tests.
    bool IsUploadingLog() const { return m_logBusy; }
    int TrimTimer() const { return m_trimTimer; }
    int DayTimer() const { return m_dayTimer; }
    int QueryTimer() const { return m_queryTimer; }

    struct UploadJob;

private:
    void OnLogin();
    void OnLogout(int reason);
    void OnConnect();
    void OnDisconnected(int reason);
    void OnMessage(StanzaHead* head, TiXmlElement* stanza, const CString& text);
    void OnTrim(AsyContext* data, TimerTick* tick);
    void OnTrimSoon(AsyContext* data, TimerTick* tick);
    void Trim();
    void OnQueryTimer(AsyContext* data, TimerTick* tick);
    void OnOverToday(AsyContext* data, TimerTick* tick);
    void OnGetSvrTime(AsyContext* context, void* result);
    void ScheduleDayCheck();
    void Kill(int& timer);

    // The steps of an upload; each hands the job on or ends it (End).
    void StartDumpUpload();
    void AskUrl(const UploadJob& job);
    void OnUrl(AsyContext* context, void* reply);
    void AskToken(const UploadJob& job);
    void OnToken(AsyContext* context, const FileTokenResult* token);
    void Pack(const UploadJob& job);
    void OnPacked(UploadJob& job);
    void Upload(const UploadJob& job);
    void OnUploaded(AsyContext* context, void* done);
    void End(const UploadJob& job);

    ICtrl_UserSession* m_session = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    IVizClient* m_viz = nullptr;
    ITimer* m_timer = nullptr;
    IApp* m_app = nullptr;
    FTRAN::IFileTokenService* m_tokens = nullptr;
    IFileTransfer* m_transfer = nullptr;
    int m_queryTimer = 0;
    int m_trimTimer = 0;
    int m_trimSoonTimer = 0;
    bool m_trimming = false;  // a trim under way on its thread
    bool m_logBusy = false;
    Poco::LocalDateTime m_lastCheck;
    int m_dayTimer = 0;
    std::shared_ptr<CBGTask*> m_life;  // packing completions find the module only while it lives
};
