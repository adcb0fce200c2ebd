#pragma once
// The remote-assistance controller (see ICtrl_RemoteAssist).
//
// The tools are programs named by the application configuration ([RemoteAssist] in
// config/AppConfig.ini): SharerCommand and ViewerCommand, each a program and its arguments separated by
// blanks (double quotes keep blanks inside one argument), and IniFolder, where the tools' INI files
// "qrnras.ini" (sharer) and "qrnrac.ini" (viewer) are written. The defaults are "qrnras.exe",
// "qrnrac.exe" and the folder of the running program. A tool's INI is written before it starts; asking
// the sharer to quit starts the sharing command once more with the argument "-kill"; the viewer is
// ended outright. Only tools this controller started are ever asked to quit or ended.
//
// Threads: everything runs on the user-interface thread except a tool's start and the wait for its end,
// each on a temporary thread of the dispatcher; their results come back to the user-interface thread,
// a tool's end exactly once.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_RemoteAssist.h"
#include "Module/Service/IModule.h"
#include "Module/Service/Proto_/IProto_RemoteAssist.h"
#include "platform/win32/Win32Types.h"

class ITrdDispatch;
class ICtrl_UserSession;
class IConfigCtrl;
class AsyContext;

// How the controller starts, watches and ends its tools' processes; tests put a double in place.
class IRemoteAssistLauncher {
public:
    virtual ~IRemoteAssistLauncher() = default;
    // Starts argv[0] with the rest as its arguments; the process, or null with the system error in
    // `error`. Any thread.
    virtual HANDLE Start(const std::vector<std::u16string>& argv, DWORD& error) = 0;
    // True once the process has ended; false when `milliseconds` passed first. Any thread.
    virtual bool Wait(HANDLE process, DWORD milliseconds) = 0;
    // Ends the process at once. Any thread.
    virtual void Terminate(HANDLE process) = 0;
    // Lets go of the handle (the process runs on when it still does).
    virtual void Close(HANDLE process) = 0;
};

// The processes of the system (platform/win32/Process.h).
IRemoteAssistLauncher& SystemLauncher();

struct RemoteAssistSession {
    CString userId;  // the signed-in user's id when the entry was written
    int state = 0;   // 1 request sent, 2 request received, 8 viewing, 9 sharing
    int tool = 0;    // the tool of a state 8 or 9 entry
};

class CCtrl_RemoteAssist : public ICtrl_RemoteAssist, public ModuleImpl<CCtrl_RemoteAssist> {
public:
    static constexpr int kModeViewer = 1;
    static constexpr int kModeSharer = 2;
    // At exit, how long a sharer asked to quit may take before it is ended.
    static constexpr DWORD kQuitAtExitMs = 2000;
    // The longest session code an acceptance may carry (decimal digits).
    static constexpr int kMaxCodeDigits = 10;

    CCtrl_RemoteAssist();
    ~CCtrl_RemoteAssist() override;

    // IModule: finds its services, reads the tool settings, follows the protocol's and the session's
    // signals.
    void Load() override;
    // Ends every tool: viewers at once, sharers asked to quit and ended after kQuitAtExitMs.
    void Clear() override;

    // ICtrl_RemoteAssist
    void RequestRemoteAssist(const CString& peer, int flag) override;
    void AcceptRemoteAssist(const CString& peer, const CString& ignored) override;
    void RefuseRemoteAssist(const CString& peer, const CString& type) override;
    void CancelRemoteAssist(const CString& peer) override;
    int IsToolRunning() override;
    bool GetRemoteAssistState(const CString& peer) override;
    bool IsInRemoteAssist() override;
    void StopRemoteAssist(const CString& peer) override;
    int IsRemoteAssistEnabled() override { return m_enabled; }

    // For tests: the launcher to use from now on (not owned; null restores the system's).
    void SetLauncher(IRemoteAssistLauncher* launcher);
    const std::map<CString, RemoteAssistSession>& Sessions() const { return m_sessions; }
    const std::vector<std::u16string>& SharerCommand() const { return m_sharerCommand; }
    const std::vector<std::u16string>& ViewerCommand() const { return m_viewerCommand; }
    const CString& SharerIni() const { return m_sharerIni; }
    const CString& ViewerIni() const { return m_viewerIni; }

    // A configured command: arguments separated by blanks or tabs; double quotes keep blanks inside an
    // argument and are dropped.
    static std::vector<std::u16string> SplitCommand(const CString& command);
    // A fresh session code from the system's random source: the decimal text of a number below 2^31.
    static CString NewSessionCode();
    // Whether an acceptance's code may go into the viewer's INI: 1 to kMaxCodeDigits decimal digits.
    static bool IsSessionCode(const CString& code);

private:
    struct Tool;
    class ToolProcess;
    class RAContext;
    class WaitContext;
    class ConfigContext;

    void OnRequestReceived(const RemoteAssistRequest& request);
    void OnAcceptReceived(const RemoteAssistRequest& acceptance);
    void OnRefuseReceived(const CString& peer, const CString& type);
    void OnCancelReceived(const CString& peer, const CString& type);
    void OnInRemoteAssistReceived(const CString& peer);
    void OnConnected();
    void OnDisconnected(int reason);
    void DoneGetGeneralCfg(AsyContext* context, void* reply);

    const CString& OwnId() const;
    void SetSession(const CString& peer, int state, int tool = 0);
    void RemoveSession(const CString& peer);
    int GetSessionState(const CString& peer) const;
    // The peer's entry is over: removed, StateChanged(peer, 7).
    void EndSession(const CString& peer);

    // Starts the tool `id` (its INI written) on a temporary thread.
    void RunTool(int id, const CString& code);
    void OnToolStarted(RAContext& context);
    void Watch(int id);
    void OnToolExited(int id);
    // The peer is told of the tool's end (cancel "3" for a viewer, "4" for a sharer) unless it knows, and
    // 7 is emitted, each once.
    void ReportToolEnd(Tool& tool);
    enum class Stop {
        Quietly,         // its end reports as usual (the peer is told, 7 is emitted)
        TellingThePeer,  // the peer is told and 7 emitted now; its end says nothing more
        ForThePeer,      // the peer ended the session: its end emits 7 and tells the peer nothing
    };
    // Stops the tools of `mode` (0: both) of the peer (empty: of everyone); how many there were.
    int StopTools(int mode, const CString& peer, Stop how);
    void StopTool(Tool& tool);
    bool WriteIni(const CString& file, const char16_t* section,
                  const std::vector<std::pair<const char16_t*, CString>>& values);

    ITrdDispatch* m_dispatcher = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IProto_RemoteAssist* m_proto = nullptr;
    IConfigCtrl* m_config = nullptr;
    IRemoteAssistLauncher* m_launcher;

    std::map<CString, RemoteAssistSession> m_sessions;
    std::map<int, std::unique_ptr<Tool>> m_tools;  // started or starting, until their end is seen
    int m_nextTool = 1;
    int m_enabled = 0;
    std::vector<std::u16string> m_sharerCommand, m_viewerCommand;
    CString m_sharerIni, m_viewerIni;
    std::shared_ptr<CCtrl_RemoteAssist*> m_life;  // completions find the module only while it lives
};
