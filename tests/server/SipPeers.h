#pragma once
// Independent SIP parties for tests, each a program in the foreground on 127.0.0.1, ended with its
// object by process id: SIPp running a scenario of tests/server/sip/, and baresip (file audio,
// auto-answer, driven through its TCP control interface). Stop baresip before the server: it
// unregisters when it ends.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ChildProcess.h"

namespace kxtest {

class SipServer;

class SippParty {
public:
    SippParty() = default;
    ~SippParty();
    SippParty(const SippParty&) = delete;
    SippParty& operator=(const SippParty&) = delete;

    // The conference answerer on the server's answerer port: answers `calls` calls with RTP echo, the
    // 200 carrying the extension header "meet=<number called>".
    bool StartAnswerer(const SipServer& server, int calls = 1);
    // Account `user` calls `number` through the server (UDP) carrying the extension text; `holdMs` after
    // the answer it hangs up with a BYE whose Reason header is `reason` ("Q.850;cause=31"). With
    // `messageLog`, SIPp writes every message it sends and receives there, each with its time.
    bool StartCaller(const SipServer& server, const std::string& user, const std::string& number,
                     const std::string& extension, const std::string& reason, int holdMs,
                     const std::string& messageLog = "");
    // Started ahead of its call: SIPp waits on its own UDP port for Call's signal (a NOTIFY), then account
    // `user` calls through the server as StartCaller does; EndCall ends that call with a BYE whose Reason
    // is `reason` (a CANCEL while it rings). The called party's audio is echoed back; a re-INVITE (its camera
    // on or off) is answered with the first payload of its video offer, at a port where nothing listens.
    // False when SIPp did not start or hold its port in time.
    // `messageLog` as for StartCaller.
    bool StartCallerOnSignal(const SipServer& server, const std::string& user, const std::string& reason,
                             int timeoutMs, const std::string& messageLog = "");
    // Has the caller started by StartCallerOnSignal call `number` carrying `extension`; true once it
    // confirmed the signal.
    bool Call(const std::string& number, const std::string& extension, int timeoutMs);
    // Signals the call's end and waits for SIPp to end; killed when it does not end in time.
    void EndCall(int timeoutMs);
    // With a message log: waits for the first 200 received for an INVITE; the seconds from `start` to it,
    // -1 when none came within timeoutMs.
    double WaitAnswered(std::chrono::system_clock::time_point start, int timeoutMs);
    // The same for any caller's message log.
    static double WaitAnswered(const std::string& messageLog, std::chrono::system_clock::time_point start,
                               int timeoutMs);
    // For any caller's message log: waits for a BYE from the called party (he hung up); whether it came
    // within timeoutMs.
    static bool WaitHungUpByCalled(const std::string& messageLog, int timeoutMs);
    const std::string& MessageLog() const { return m_messageLog; }
    // From a message log: the seconds from the first INVITE sent to the first 200 received for it; -1
    // when the log holds no such pair.
    static double InviteToOkSeconds(const std::string& messageLog);
    // From a message log: the seconds from `start` (the system clock) to the first 200 received for an
    // INVITE; -1 when the log holds none.
    static double OkSecondsSince(const std::string& messageLog, std::chrono::system_clock::time_point start);
    // SIPp's exit status: 0 when every call of the scenario succeeded; -1 while it still runs.
    int Wait(int timeoutMs);
    void Stop();
    std::string Output() const { return m_process.Output(); }

private:
    bool Run(const std::string& scenario, std::vector<std::string> args);
    // Whether SIPp bound UDP `port` of 127.0.0.1 within timeoutMs (false once it ended).
    bool WaitBound(int port, int timeoutMs);
    // Sends a NOTIFY on the call's Call-ID to the signalled caller, with `headers` ("Name: value\r\n"
    // lines); resent until `answered` holds or `timeoutMs` passes.
    bool Notify(const std::string& headers, int timeoutMs, const std::function<bool()>& answered);
    ChildProcess m_process;
    int m_signalPort = 0;  // the SIP port of a caller started by StartCallerOnSignal
    int m_signalSocket = -1;
    int m_cseq = 0;
    std::string m_callId;
    std::string m_messageLog;
};

class BaresipParty {
public:
    BaresipParty() = default;
    ~BaresipParty() { Stop(); }
    BaresipParty(const BaresipParty&) = delete;
    BaresipParty& operator=(const BaresipParty&) = delete;

    // Registers account `number` over UDP; its microphone plays `playWav` (8000 Hz: it speaks G.711 only),
    // calls are answered at once. With `video` it takes VP8 video too, decoding what it gets to no display
    // and sending a picture of its own.
    // Writes its configuration into `dir` (which must exist). True once registered.
    bool Start(const std::string& dir, const SipServer& server, const std::string& number,
               const std::string& playWav, bool video = false);
    // Asks it to call number@localhost, or to hang up its call.
    bool Dial(const std::string& number);
    bool Hangup();
    // Waits for an event of its control interface ("CALL_ESTABLISHED", "CALL_CLOSED", ...) that arrived
    // after the last Dial or Clear; true when it came within timeoutMs.
    bool WaitForEvent(const std::string& type, int timeoutMs);
    void ClearEvents();
    // Unregisters and ends (SIGTERM), killing it when it does not end in time.
    void Stop();
    std::string Output() const { return m_process.Output(); }
    int Pid() const { return m_pid; }

private:
    bool Command(const std::string& command, const std::string& params);
    void ReadEvents();

    ChildProcess m_process;
    int m_pid = -1;
    int m_control = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_events;  // the JSON texts of events, in order
};

}  // namespace kxtest
