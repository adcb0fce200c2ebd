/*
 * Runs remote assistance between the user and a peer: it trades requests, acceptances and
 * cancellations through the protocol, and starts, watches and stops the external sharing or
 * viewing tool. One map holds a session per peer, another the tools by id, and a session names its
 * tool so that the late end of an old tool cannot erase a newer session. An accepted request
 * writes the tool's ini file, then goes through RunTool, OnToolStarted, Watch and OnToolExited,
 * with ReportToolEnd telling the peer and the listeners. Starting and waiting happen on temporary
 * threads, and the maps are changed back on the UI thread. Completions hold a weak reference to
 * the controller and do nothing once it is gone. Load must come first, as it sets the commands and
 * ini paths.
 */
#include "Module/Service/Ctrl_/Ctrl_RemoteAssist.h"

#include <sys/random.h>

#include <cstdint>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Process.h"
#include "platform/win32/Profile.h"
#include "platform/win32/Thread.h"

namespace {

constexpr const char* kRemoteAssistTag = "RemoteAssistCtrl";
constexpr const char16_t* kEnabledKey = u"remote.assistance.enabled";
constexpr const char16_t* kQuitArgument = u"-kill";
constexpr const char16_t* kSharerSection = u"UltraVNC";
constexpr const char16_t* kViewerSection = u"connection";
constexpr const char16_t* kCancelViewerEnded = IProto_RemoteAssist::kCancelViewerEnded;
constexpr const char16_t* kCancelSharerEnded = IProto_RemoteAssist::kCancelSharerEnded;
constexpr const char16_t* kCancelWithdrawn = IProto_RemoteAssist::kCancelWithdrawn;
constexpr const char16_t* kCancelOther = IProto_RemoteAssist::kCancelOther;

// Keeps no state, so one instance can serve the UI thread and the temporary threads at once.
class SystemLauncherImpl : public IRemoteAssistLauncher {
public:
    // argv[0] is the program and the rest are its arguments. On success the caller owns the
    // returned handle and must give it to Close; on failure it gets null, and error says why.
    HANDLE Start(const std::vector<std::u16string>& argv, DWORD& error) override {
        // An empty list has to be turned away here, because argv.begin() + 1 below would lie past
        // its end.
        if (argv.empty() || argv[0].empty()) {
            error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        PROCESS_INFORMATION info;
        if (!CreateProcessW(argv[0].c_str(), std::vector<std::u16string>(argv.begin() + 1, argv.end()), nullptr,
                            &info)) {
            error = GetLastError();
            return nullptr;
        }
        // Only the process handle is handed out, so the thread handle is closed here or it would
        // leak.
        CloseHandle(info.hThread);
        return info.hProcess;
    }
    // True means that the process has ended. A timeout and a failed wait both give false.
    bool Wait(HANDLE process, DWORD milliseconds) override {
        return WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
    }
    void Terminate(HANDLE process) override { TerminateProcess(process, 0); }
    void Close(HANDLE process) override { CloseHandle(process); }
};

}  // namespace

// Built on first use and kept until the program exits, so controllers and started tools may hold
// its address.
IRemoteAssistLauncher& SystemLauncher() {
    static SystemLauncherImpl launcher;
    return launcher;
}

// One started tool's process; the handle goes when the last owner (the tool's entry, the wait for its
// end) lets go.
class CCtrl_RemoteAssist::ToolProcess {
public:
    // Takes over the handle. Copying is forbidden because each copy would close the same handle
    // again.
    ToolProcess(IRemoteAssistLauncher* launcher, HANDLE handle) : launcher(launcher), handle(handle) {}
    ~ToolProcess() { launcher->Close(handle); }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // The launcher that started the process stays with its handle, so a later SetLauncher does not
    // change who waits for, ends and closes it.
    IRemoteAssistLauncher* const launcher;
    const HANDLE handle;
};

// An entry exists from before the start until the end of the process has been handled. The four
// flags only go from false to true, which lets a stop or a report be asked for repeatedly without
// being carried out twice.
struct CCtrl_RemoteAssist::Tool {
    int id = 0;
    int mode = 0;
    CString peer;
    std::shared_ptr<ToolProcess> process;  // null while it starts
    bool stopAsked = false;                // applied once it has started
    bool quitAsked = false;                // the sharer's quit command ran
    bool peerKnows = false;                // the peer was told of its end, or told us that it ended the session
    bool reported = false;                 // 7 was emitted for its end
};

// A tool's start on a temporary thread: what to start, and what came of it.
class CCtrl_RemoteAssist::RAContext : public AsyContext {
public:
    ~RAContext() override {
        // Started, but nobody took it over (the module went, or the completion never ran): it must not
        // outlive the client.
        if (process && !adopted) process->launcher->Terminate(process->handle);
    }

    std::vector<std::u16string> argv;  // the tool and its arguments
    CString peer;
    int result = 0;  // the start's system error, 0 when it started
    int mode = 0;
    CString idCode;
    // An id and not a pointer, because the entry may be gone by the time the start completes.
    int tool = 0;
    IRemoteAssistLauncher* launcher = nullptr;
    std::shared_ptr<ToolProcess> process;
    // Set by OnToolStarted when the tool's entry takes the process; until then the destructor
    // above ends it.
    bool adopted = false;
};

// The wait for a tool's end, on a temporary thread of its own.
class CCtrl_RemoteAssist::WaitContext : public AsyContext {
public:
    // Shared with the tool's entry, so the handle stays open for the waiting thread even after the
    // entry is dropped.
    std::shared_ptr<ToolProcess> process;
    int tool = 0;
};

// The reply function captures nothing, so the weak reference to the controller travels in the
// context.
class CCtrl_RemoteAssist::ConfigContext : public AsyContext {
public:
    explicit ConfigContext(std::weak_ptr<CCtrl_RemoteAssist*> life) : life(std::move(life)) {}
    std::weak_ptr<CCtrl_RemoteAssist*> life;
};

// m_life owns a pointer to the controller, not the controller. Completions keep weak copies, and
// resetting it is what cuts them off.
CCtrl_RemoteAssist::CCtrl_RemoteAssist()
    : m_launcher(&SystemLauncher()), m_life(std::make_shared<CCtrl_RemoteAssist*>(this)) {}

CCtrl_RemoteAssist::~CCtrl_RemoteAssist() {
    m_life.reset();
    // As with the session below, the module is used only while the registry still returns the same
    // one; otherwise the pointer may dangle.
    if (m_proto && GetExistingModule<IProto_RemoteAssist>() == m_proto) {
        m_proto->RequestReceived.Disconnect(this, &CCtrl_RemoteAssist::OnRequestReceived);
        m_proto->AcceptReceived.Disconnect(this, &CCtrl_RemoteAssist::OnAcceptReceived);
        m_proto->RefuseReceived.Disconnect(this, &CCtrl_RemoteAssist::OnRefuseReceived);
        m_proto->CancelReceived.Disconnect(this, &CCtrl_RemoteAssist::OnCancelReceived);
        m_proto->InRemoteAssistReceived.Disconnect(this, &CCtrl_RemoteAssist::OnInRemoteAssistReceived);
    }
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session) {
        m_session->ConnectSignal.Disconnect(this, &CCtrl_RemoteAssist::OnConnected);
        m_session->Disconnected.Disconnect(this, &CCtrl_RemoteAssist::OnDisconnected);
    }
}

void CCtrl_RemoteAssist::Load() {
    m_dispatcher = GetModule<ITrdDispatch>();
    m_session = GetModule<ICtrl_UserSession>();
    m_proto = GetModule<IProto_RemoteAssist>();
    m_config = GetModule<IConfigCtrl>();

    IApp* app = GetModule<IApp>();
    const CString program = app ? app->GetAppPaths().programFolder : CString();
    IConfig* config = GetModule<IConfig>();
    IniSettings* settings = config ? config->GetAppConfig() : nullptr;
    auto command = [&](const char16_t* key, const char16_t* fallback) {
        CString text = settings ? settings->GetString(key, CString()) : CString();
        // A missing or blank setting falls back to the tool in the program folder. That path
        // becomes one argument unsplit, so blanks in the folder name do no harm, while a
        // configured command needs quotes for them.
        if (text.Trim().IsEmpty()) return std::vector<std::u16string>{(program + fallback).GetString()};
        return SplitCommand(text);
    };
    m_sharerCommand = command(u"RemoteAssist.SharerCommand", u"qrnras.exe");
    m_viewerCommand = command(u"RemoteAssist.ViewerCommand", u"qrnrac.exe");
    CString folder = settings ? settings->GetString(u"RemoteAssist.IniFolder", CString()).Trim() : CString();
    if (folder.IsEmpty()) folder = program;
    // The folder ends up with exactly the slash it needs: "/opt/ra" gives "/opt/ra/qrnras.ini". An
    // empty folder stays empty, which leaves the bare file names.
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != u'/') folder += u'/';
    m_sharerIni = folder + u"qrnras.ini";
    m_viewerIni = folder + u"qrnrac.ini";

    // Connected after the commands and paths are set, so a message that starts a tool finds them
    // ready.
    if (m_proto) {
        m_proto->RequestReceived.Connect(this, &CCtrl_RemoteAssist::OnRequestReceived);
        m_proto->AcceptReceived.Connect(this, &CCtrl_RemoteAssist::OnAcceptReceived);
        m_proto->RefuseReceived.Connect(this, &CCtrl_RemoteAssist::OnRefuseReceived);
        m_proto->CancelReceived.Connect(this, &CCtrl_RemoteAssist::OnCancelReceived);
        m_proto->InRemoteAssistReceived.Connect(this, &CCtrl_RemoteAssist::OnInRemoteAssistReceived);
    }
    if (m_session) {
        m_session->ConnectSignal.Connect(this, &CCtrl_RemoteAssist::OnConnected);
        m_session->Disconnected.Connect(this, &CCtrl_RemoteAssist::OnDisconnected);
    }
}

void CCtrl_RemoteAssist::Clear() {
    // Viewers are terminated by this and running sharers are asked to quit, which is why the loop
    // below waits for sharers alone. The waits follow one another, so each stubborn sharer can add
    // up to kQuitAtExitMs.
    StopTools(0, CString(), Stop::Quietly);
    m_sessions.clear();
    for (auto& [id, tool] : m_tools) {
        if (tool->mode == kModeSharer && tool->process &&
            !tool->process->launcher->Wait(tool->process->handle, kQuitAtExitMs)) {
            KLOG_WARN(kRemoteAssistTag, u"the sharing tool did not quit within %d ms: ended",
                      static_cast<int>(kQuitAtExitMs));
            tool->process->launcher->Terminate(tool->process->handle);
        }
    }
    // Ends still to come find no module; their handles go with their waits.
    m_life.reset();
    // A tool still starting has no process in its entry. Its completion finds the controller gone
    // and does not adopt the process, so the destructor of RAContext ends it.
    m_tools.clear();
}

// Null brings back the system launcher. Tools already started keep the launcher they were started
// with, but the quit command for a sharer goes through the new one.
void CCtrl_RemoteAssist::SetLauncher(IRemoteAssistLauncher* launcher) {
    m_launcher = launcher ? launcher : &SystemLauncher();
}

// ---- helpers

std::vector<std::u16string> CCtrl_RemoteAssist::SplitCommand(const CString& command) {
    // Splits at blanks and tabs outside quotes and drops the quotes. For example, "/opt/my
    // app/run" -x "" gives three arguments: /opt/my app/run, -x and an empty one. There is no
    // escape character, and a quote left open runs to the end of the text.
    std::vector<std::u16string> argv;
    std::u16string current;
    bool inArgument = false, quoted = false;
    for (const char16_t c : std::u16string(command.GetString())) {
        if (c == u'"') {
            quoted = !quoted;
            // A quote alone begins an argument; without this an empty pair of quotes would vanish.
            inArgument = true;
        } else if (!quoted && (c == u' ' || c == u'\t')) {
            if (inArgument) argv.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no blank after it to close it, so it is added here.
    if (inArgument) argv.push_back(current);
    return argv;
}

// Gives a random number as decimal text, or an empty string when the system supplies no random
// bytes; the caller treats that as a failed start. The mask clears the top bit, so 0xFFFFFFFF
// becomes 2147483647 and the text has at most ten digits.
CString CCtrl_RemoteAssist::NewSessionCode() {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return CString();
    return StringHelper::Int64ToCString(static_cast<std::int64_t>(value & 0x7FFFFFFFu));
}

// Accepts one to kMaxCodeDigits ASCII digits. A sign, blank or letter fails, so "12a" is refused,
// which matters because the peer's code is written into the viewer's ini file.
bool CCtrl_RemoteAssist::IsSessionCode(const CString& code) {
    if (code.IsEmpty() || code.GetLength() > kMaxCodeDigits) return false;
    for (int i = 0; i < code.GetLength(); ++i)
        if (code[i] < u'0' || code[i] > u'9') return false;
    return true;
}

// Returns a reference, so the case without user data needs a static empty string that outlives the
// call.
const CString& CCtrl_RemoteAssist::OwnId() const {
    static const CString none;
    IData_UserSession* data = GetModule<IData_UserSession>();
    return data ? data->GetUserFolders().bareJid : none;
}

// Replaces the peer's whole entry. The states in use are 1 for our request waiting for an answer,
// 2 for the peer's request waiting for ours, 8 with a viewer tool and 9 with a sharer tool.
void CCtrl_RemoteAssist::SetSession(const CString& peer, int state, int tool) {
    m_sessions[peer] = RemoteAssistSession{OwnId(), state, tool};
}

void CCtrl_RemoteAssist::RemoveSession(const CString& peer) { m_sessions.erase(peer); }

// 0 means no session. The lookup uses find, so asking about a peer does not create an entry.
int CCtrl_RemoteAssist::GetSessionState(const CString& peer) const {
    auto it = m_sessions.find(peer);
    return it == m_sessions.end() ? 0 : it->second.state;
}

// The session is removed before the signal, so a listener that asks about the peer already finds
// none.
void CCtrl_RemoteAssist::EndSession(const CString& peer) {
    RemoveSession(peer);
    StateChanged.Emit(peer, kOver);
}

// Builds the block that WritePrivateProfileSectionW expects, key=value entries each closed by a
// NUL and one more NUL at the end, and replaces the section with it. Nothing is written if one
// value is refused.
bool CCtrl_RemoteAssist::WriteIni(const CString& file, const char16_t* section,
                                  const std::vector<std::pair<const char16_t*, CString>>& values) {
    std::u16string lines;  // one write of the whole section
    // A value with a NUL inside is refused as well: read as a C string it is shorter than its
    // GetLength, and the rest would be lost or become an entry of its own.
    for (const auto& [key, value] : values) {
        // A value from the server that would start a line of its own is no value.
        if (value.FindOneOf(u"\r\n") >= 0 ||
            std::u16string(value.GetString()).size() != static_cast<std::size_t>(value.GetLength())) {
            KLOG_ERROR(kRemoteAssistTag, u"%s of %s refused: it holds a line break", key, file);
            return false;
        }
        lines += key;
        lines += u'=';
        lines += value.GetString();
        lines += u'\0';
    }
    lines += u'\0';
    if (WritePrivateProfileSectionW(section, lines.c_str(), file.GetString())) return true;
    KLOG_ERROR(kRemoteAssistTag, u"cannot write section %s of %s: error %d", section, file,
               static_cast<int>(GetLastError()));
    return false;
}

// ---- the user's operations

void CCtrl_RemoteAssist::RequestRemoteAssist(const CString& peer, int flag) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (m_proto) m_proto->ReqRemoteAssist(peer, flag, CString());
    // State 1 is what the handlers for an acceptance, a refusal and a busy answer look for;
    // without it they ignore the peer.
    SetSession(peer, 1);
    StateChanged.Emit(peer, kRequestSent);
}

void CCtrl_RemoteAssist::AcceptRemoteAssist(const CString& peer, const CString&) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Accepting needs a waiting request, so a second click finds state 9 and starts no second
    // tool.
    if (GetSessionState(peer) != 2) {
        KLOG_WARN(kRemoteAssistTag, u"no request of %s waits: nothing to accept", peer);
        return;
    }
    StopTools(kModeSharer, CString(), Stop::Quietly);  // a sharer left from an earlier session
    const int id = m_nextTool++;
    // The entry is made before the process exists, so a stop that comes during the start has
    // somewhere to be noted.
    m_tools[id] = std::make_unique<Tool>(Tool{.id = id, .mode = kModeSharer, .peer = peer});
    SetSession(peer, 9, id);
    const UserAccountInfo& account = GetAccountInfo();
    CString host;
    host.Format(u"%s:%d", account.remoteAssistHost, account.remoteAssistServerPort);
    // The sharer reads the code from its ini file with "ID:" in front; the peer gets the bare
    // digits in the acceptance, once the tool runs.
    const CString code = NewSessionCode();
    if (code.IsEmpty() || !WriteIni(m_sharerIni, kSharerSection, {{u"hostname", host}, {u"idcode", u"ID:" + code}})) {
        // A failure before the start takes the same way as a failed start, so OnToolStarted
        // removes the entry and the session and tells the peer.
        RAContext failed;
        failed.tool = id;
        failed.result = ERROR_GEN_FAILURE;
        OnToolStarted(failed);
        return;
    }
    RunTool(id, code);
}

void CCtrl_RemoteAssist::RefuseRemoteAssist(const CString& peer, const CString& type) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (m_proto) m_proto->RefuseRemoteAssist(peer, type);
    EndSession(peer);
}

void CCtrl_RemoteAssist::CancelRemoteAssist(const CString& peer) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const int state = GetSessionState(peer);
    // A session: its tool is stopped, and the peer is told at once.
    if ((state == 8 || state == 9) &&
        StopTools(state == 8 ? kModeViewer : kModeSharer, peer, Stop::TellingThePeer) > 0) {
        // Not EndSession: ReportToolEnd has already emitted kOver, and a second one would announce
        // the same end twice.
        RemoveSession(peer);
        return;
    }
    // Reached when no tool was stopped. Our own unanswered request, state 1, counts as withdrawn;
    // the other states send kCancelOther.
    if (m_proto) m_proto->CancelRemoteAssist(peer, state == 1 ? kCancelWithdrawn : kCancelOther);
    EndSession(peer);
}

// A viewer outranks a sharer, so the loop can return at the first viewer but has to finish before
// it can say sharer. Tools still starting do not count.
int CCtrl_RemoteAssist::IsToolRunning() {
    bool sharer = false;
    for (const auto& [id, tool] : m_tools) {
        if (!tool->process) continue;
        if (tool->mode == kModeViewer) return kViewerRunning;
        sharer = true;
    }
    return sharer ? kSharerRunning : 0;
}

bool CCtrl_RemoteAssist::GetRemoteAssistState(const CString& peer) { return m_sessions.count(peer) > 0; }

bool CCtrl_RemoteAssist::IsInRemoteAssist() {
    // Waiting requests count as well as running sessions. Entries made under another user id do
    // not.
    const CString& me = OwnId();
    for (const auto& [peer, session] : m_sessions)
        if (session.userId == me) return true;
    return false;
}

void CCtrl_RemoteAssist::StopRemoteAssist(const CString& peer) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_sessions.count(peer)) return;
    // Quietly means that nothing is sent or announced now; the peer and the listeners hear of it
    // when the process has ended and OnToolExited reports it.
    StopTools(0, peer, Stop::Quietly);
    RemoveSession(peer);
}

// ---- the peer's messages

void CCtrl_RemoteAssist::OnRequestReceived(const RemoteAssistRequest& request) {
    // A repeat of the request that waits replaces it: its asker is no second asker.
    const bool repeat = GetSessionState(request.userId) == 2;
    // Our own waiting request counts as busy too, so a peer who asks us while we are asking them
    // gets the busy answer.
    if (!repeat && IsInRemoteAssist()) {
        if (m_proto) m_proto->InRemoteAssist(request.userId);
        return;
    }
    SetSession(request.userId, 2);
    StateChanged.Emit(request.userId, kRequestArrived);
}

void CCtrl_RemoteAssist::OnAcceptReceived(const RemoteAssistRequest& acceptance) {
    const CString& peer = acceptance.userId;
    // Only a peer we asked can accept. A repeated acceptance finds state 8 and is dropped, so it
    // starts no second viewer.
    if (GetSessionState(peer) != 1) {
        KLOG_WARN(kRemoteAssistTag, u"acceptance of %s dropped: nobody asked", peer);
        return;
    }
    if (!IsSessionCode(acceptance.idCode)) {
        KLOG_ERROR(kRemoteAssistTag, u"acceptance of %s refused: its code is no session code", peer);
        // The sending side accepts once its sharer has started, so it is told to cancel and not
        // left waiting for a viewer.
        if (m_proto) m_proto->CancelRemoteAssist(peer, kCancelOther);
        EndSession(peer);
        return;
    }
    StopTools(kModeViewer, CString(), Stop::Quietly);  // a viewer left from an earlier session
    StateChanged.Emit(peer, kPeerAccepted);
    const int id = m_nextTool++;
    m_tools[id] = std::make_unique<Tool>(Tool{.id = id, .mode = kModeViewer, .peer = peer});
    // The session names the new tool, which lets the end of an earlier viewer pass without erasing
    // it.
    SetSession(peer, 8, id);
    const UserAccountInfo& account = GetAccountInfo();
    if (!WriteIni(m_viewerIni, kViewerSection,
                  {{u"proxyhost", account.remoteAssistHost},
                   {u"proxyport", StringHelper::IntToCString(account.remoteAssistClientPort)},
                   {u"port", acceptance.idCode}})) {
        RAContext failed;
        failed.tool = id;
        failed.result = ERROR_GEN_FAILURE;
        OnToolStarted(failed);
        return;
    }
    RunTool(id, CString());
}

void CCtrl_RemoteAssist::OnRefuseReceived(const CString& peer, const CString&) {
    // A refusal counts only while our request waits; one that comes after an acceptance changes
    // nothing.
    if (GetSessionState(peer) == 1) EndSession(peer);
}

void CCtrl_RemoteAssist::OnCancelReceived(const CString& peer, const CString& type) {
    // The peer's viewer ("3") or sharer ("4") ended: ours of that session stops, and its end tells the peer.
    if ((type == kCancelViewerEnded || type == kCancelSharerEnded) &&
        StopTools(type == kCancelViewerEnded ? kModeSharer : kModeViewer, peer, Stop::ForThePeer) > 0) {
        // Only the session goes now. The tool's entry remains, and kOver follows when its process
        // has ended.
        RemoveSession(peer);
        return;
    }
    // Without a matching tool the session is ended and announced directly; a cancellation from a
    // peer without a session is ignored.
    if (m_sessions.count(peer)) EndSession(peer);
}

void CCtrl_RemoteAssist::OnInRemoteAssistReceived(const CString& peer) {
    // Like a refusal, this answers our waiting request, but listeners get kPeerBusy in place of
    // kOver and can tell the two apart.
    if (GetSessionState(peer) != 1) return;
    RemoveSession(peer);
    StateChanged.Emit(peer, kPeerBusy);
}

// ---- the session

void CCtrl_RemoteAssist::OnConnected() {
    if (!m_config) return;
    // Asked again at each connection, because a disconnection sets m_enabled back to 0.
    m_config->RequestGeneralConfig({kEnabledKey}, IConfigCtrl::ReplyFn(+[](AsyContext* context, void* reply) {
                                       auto life = static_cast<ConfigContext*>(context)->life.lock();
                                       if (life) (*life)->DoneGetGeneralCfg(context, reply);
                                   }),
                                   new ConfigContext(m_life));
}

void CCtrl_RemoteAssist::DoneGetGeneralCfg(AsyContext*, void* reply) {
    const auto& answer = *static_cast<const PropertyListReply*>(reply);
    // A failed answer leaves the value as it is and emits nothing.
    if (answer.code != 0) return;
    if (!answer.properties.empty()) {
        // One key was asked for, so the first property is the one. Any value but "false" switches
        // the feature on, and an empty answer keeps the present value.
        const CString& value = answer.properties.front().second;
        m_enabled = value == u"false" ? 0 : 1;
        KLOG_INFO(kRemoteAssistTag, u"remote ctrl enabled:%s", value);
    }
    EnabledChanged.Emit(m_enabled);
}

void CCtrl_RemoteAssist::OnDisconnected(int) {
    // The tools' entries stay until their processes have ended, while the sessions go at once, so
    // later ends find no session to erase.
    StopTools(0, CString(), Stop::Quietly);
    m_sessions.clear();
    m_enabled = 0;
}

// ---- the tools

void CCtrl_RemoteAssist::RunTool(int id, const CString& code) {
    // The entry must exist already: at() throws for an unknown id.
    Tool& tool = *m_tools.at(id);
    auto context = std::make_unique<RAContext>();
    context->argv = tool.mode == kModeViewer ? m_viewerCommand : m_sharerCommand;
    context->peer = tool.peer;
    context->mode = tool.mode;
    context->idCode = code;
    context->tool = id;
    // The thread gets copies of all it needs and so never reads the controller, which belongs to
    // the UI thread.
    context->launcher = m_launcher;
    const std::weak_ptr<CCtrl_RemoteAssist*> life = m_life;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Temporary, std::move(context),
        [](RAContext& c) {
            // Counts as failed until the process exists, since the 0 it is created with would read
            // as success.
            c.result = ERROR_GEN_FAILURE;
            DWORD error = 0;
            const HANDLE process = c.launcher->Start(c.argv, error);
            if (!process) {
                // A launcher that fails without giving an error would leave 0 here, which means
                // started, so a general failure stands in for it.
                c.result = error ? static_cast<int>(error) : ERROR_GEN_FAILURE;
                KLOG_ERROR(kRemoteAssistTag, u"CCtrl_RemoteAssist::CreateProc error : %d", c.result);
                return;
            }
            c.process = std::make_shared<ToolProcess>(c.launcher, process);
            c.result = 0;
        },
        LogicalThread::UI,
        [life](RAContext& c) {
            // If the controller is gone, nobody adopts the process, and the context ends it when
            // it is destroyed.
            if (auto self = life.lock()) (*self)->OnToolStarted(c);
        });
    // No thread means no completion, so the failure is reported from here. The log line comes
    // first, because OnToolStarted destroys the entry that tool refers to.
    if (!task) {
        KLOG_ERROR(kRemoteAssistTag, u"the tool of %s could not be started: no thread", tool.peer);
        RAContext failed;
        failed.tool = id;
        failed.result = ERROR_NOT_ENOUGH_MEMORY;
        OnToolStarted(failed);
    }
}

void CCtrl_RemoteAssist::OnToolStarted(RAContext& context) {
    auto it = m_tools.find(context.tool);
    if (it == m_tools.end()) return;  // gone meanwhile; the context ends a process that started
    Tool& tool = *it->second;
    if (context.result != 0 || !context.process) {
        // It never ran: the peer learns at once (instead of an acceptance, on the sharing side).
        std::unique_ptr<Tool> failed = std::move(it->second);
        // The entry was moved out first, so it can still be reported after the maps are clean, and
        // listeners do not find a tool that never ran.
        m_tools.erase(it);
        auto session = m_sessions.find(failed->peer);
        // A newer session with the same peer names another tool and is left alone.
        if (session != m_sessions.end() && session->second.tool == failed->id) m_sessions.erase(session);
        ReportToolEnd(*failed);
        return;
    }
    // From here the tool's entry is responsible for the process, and the destructor of the context
    // must not end it.
    context.adopted = true;
    tool.process = context.process;
    if (!tool.stopAsked) {
        // The acceptance goes out only now that the sharer's process exists, so the peer does not
        // start a viewer for a tool that failed to start.
        if (tool.mode == kModeSharer && m_proto) m_proto->AcceptRemoteAssist(tool.peer, CString(), context.idCode);
        StateChanged.Emit(tool.peer, tool.mode == kModeViewer ? kViewing : kSharing);
    } else {
        StopTool(tool);  // a stop came while it started
    }
    // A tool that was just stopped is watched as well, since its entry is removed only when its
    // end is seen.
    Watch(tool.id);
}

void CCtrl_RemoteAssist::Watch(int id) {
    Tool& tool = *m_tools.at(id);
    auto context = std::make_unique<WaitContext>();
    context->process = tool.process;
    context->tool = id;
    const std::weak_ptr<CCtrl_RemoteAssist*> life = m_life;
    const int task = DispatchTask(
        m_dispatcher, LogicalThread::Temporary, std::move(context),
        [](WaitContext& w) { w.process->launcher->Wait(w.process->handle, INFINITE); }, LogicalThread::UI,
        [life](WaitContext& w) {
            if (auto self = life.lock()) (*self)->OnToolExited(w.tool);
        });
    // With no thread to wait, the end of the tool would go unnoticed and its entry would stay. The
    // process is ended and handled as exited at once.
    if (!task) {
        KLOG_ERROR(kRemoteAssistTag, u"the tool of %s cannot be watched: ended", tool.peer);
        tool.process->launcher->Terminate(tool.process->handle);
        OnToolExited(id);
    }
}

// Whether a tool was stopped by us or closed by itself, its end arrives here once the wait
// returns. An unknown id means the entry has gone already.
void CCtrl_RemoteAssist::OnToolExited(int id) {
    auto it = m_tools.find(id);
    if (it == m_tools.end()) return;
    std::unique_ptr<Tool> tool = std::move(it->second);
    m_tools.erase(it);
    auto session = m_sessions.find(tool->peer);
    // If tool 3 ends after the peer's session has moved on to tool 5, the ids differ and the new
    // session stays.
    if (session != m_sessions.end() && session->second.tool == id) m_sessions.erase(session);
    ReportToolEnd(*tool);
}

void CCtrl_RemoteAssist::ReportToolEnd(Tool& tool) {
    // The message names the side whose tool ended, which tells the peer which of its own tools to
    // stop.
    if (!tool.peerKnows && m_proto)
        m_proto->CancelRemoteAssist(tool.peer, tool.mode == kModeViewer ? kCancelViewerEnded : kCancelSharerEnded);
    tool.peerKnows = true;
    // Kept apart from peerKnows because the peer can know of an end that the listeners have not
    // heard of: Stop::ForThePeer sets only the other flag. It is set before the signal, so a
    // listener that leads back here causes no second kOver.
    if (tool.reported) return;
    tool.reported = true;
    StateChanged.Emit(tool.peer, kOver);
}

// Mode 0 matches both kinds of tool and an empty peer matches all peers. The result counts the
// tools asked to stop, including those still starting, and does not mean that they have ended.
int CCtrl_RemoteAssist::StopTools(int mode, const CString& peer, Stop how) {
    int stopped = 0;
    std::vector<int> ids;
    // The ids are collected first because a report emits signals whose listeners may change
    // m_tools; each id is then looked up afresh.
    for (const auto& [id, tool] : m_tools)
        if ((mode == 0 || tool->mode == mode) && (peer.IsEmpty() || tool->peer == peer)) ids.push_back(id);
    for (int id : ids) {
        auto it = m_tools.find(id);
        if (it == m_tools.end()) continue;
        Tool& tool = *it->second;
        ++stopped;
        if (how == Stop::TellingThePeer) ReportToolEnd(tool);
        // The peer's own tool ended: an answer of ours would only echo it, and could reach the peer's next
        // session with us.
        if (how == Stop::ForThePeer) tool.peerKnows = true;
        StopTool(tool);
    }
    return stopped;
}

void CCtrl_RemoteAssist::StopTool(Tool& tool) {
    // Noted even without a process, since OnToolStarted reads it and carries the stop out then.
    tool.stopAsked = true;
    if (!tool.process) return;  // still starting: stopped once it runs
    if (tool.mode == kModeViewer) {
        tool.process->launcher->Terminate(tool.process->handle);
        return;
    }
    // A sharer takes time to quit, and further stops meanwhile must not run the quit command
    // again.
    if (tool.quitAsked) return;
    tool.quitAsked = true;
    // The sharing command once more, with the quit argument; nothing waits for it.
    std::vector<std::u16string> argv = m_sharerCommand;
    argv.push_back(kQuitArgument);
    DWORD error = 0;
    const HANDLE quit = m_launcher->Start(argv, error);
    if (quit) {
        // Closing the handle does not stop the quit command; it only gives up our hold on it.
        m_launcher->Close(quit);
        return;
    }
    KLOG_ERROR(kRemoteAssistTag, u"CCtrl_RemoteAssist::CreateProc error : %d", static_cast<int>(error));
    tool.process->launcher->Terminate(tool.process->handle);  // it cannot be asked: it is ended
}
