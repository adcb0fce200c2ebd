#pragma once
// A stand-in for the SIP user agent in which the test plays the stack: it records every operation with
// its arguments, answers with the statuses the test scripted (0 by default), and fires listener slots
// on a library thread of its own, as the real agent does. Fire runs the slot there and returns once it
// ran (false when the agent is not started).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/qelsip/LibraryThread.h"
#include "platform/qelsip/QelSipUA.h"

namespace XQ::testing {

class ScriptedSipUA : public QelSipUA {
public:
    struct Op {
        std::string name;       // the operation's name, "MakeCall", "SendDtmf", ...
        std::vector<std::string> args;  // its arguments as texts (texts as they are, handles as numbers)
        bool onLibraryThread = false;
    };

    ScriptedSipUA() = default;
    ~ScriptedSipUA() override { m_thread.Stop(); }

    // What operation `name` answers from now on (video operations included).
    void SetStatus(const std::string& name, int status);
    // The line MakeCall hands out next (then counting up).
    void SetNextLine(int line);
    // The window handle value the video operations write into an empty slot.
    void SetWindowToHand(HWND window) { m_window = window; }
    void SetRemotePhoneCode(int line, const std::string& text);
    // What AudioDevices (input 1, output 0) and VideoCamDevices list.
    void SetDevices(std::vector<std::u16string> inputs, std::vector<std::u16string> outputs,
                    std::vector<std::u16string> cameras);

    std::vector<Op> Ops() const;
    // The operations named `name`, in order.
    std::vector<Op> OpsNamed(const std::string& name) const;
    void ClearOps();
    // Waits (bounded, real time) until `count` operations were recorded in all.
    bool WaitForOps(std::size_t count, int timeoutMs = 10000) const;

    // Runs `slot` with the registered listener on the library thread.
    bool Fire(std::function<void(QelSipUaListener&)> slot);
    std::thread::id LibraryThreadId() const { return m_thread.Id(); }

    // QelSipUA
    void RegisterListener(QelSipUaListener* listener) override;
    QelUaCfg& Config() override { return m_config; }
    int Start() override;
    int Stop() override;
    int AddAccount(int account, const char* server, const char* user, const char* authUser,
                   const char* password) override;
    int DelAccount(int account) override;
    int ActiveAccount(int account) override;
    std::shared_ptr<QelSipAcc> Account(int account) override;
    int MakeCall(int account, const char* number, int* line, const char* extension = nullptr) override;
    int AnswerCall(int line) override { return Record("AnswerCall", {Int(line)}); }
    int EndCall(int line) override { return Record("EndCall", {Int(line)}); }
    int HoldCall(int line) override { return Record("HoldCall", {Int(line)}); }
    int UnholdCall(int line) override { return Record("UnholdCall", {Int(line)}); }
    int SendDtmf(int line, const char* digits) override { return Record("SendDtmf", {Int(line), Text(digits)}); }
    int Mute(int line, bool mute) override { return Record("Mute", {Int(line), Int(mute)}); }
    int Silence(int line, bool silence) override { return Record("Silence", {Int(line), Int(silence)}); }
    int VolumeSet(int line, double volume) override { return Record("VolumeSet", {Int(line), std::to_string(volume)}); }
    int LocalVideoSend2(int line, bool on, HWND* window, int kind, HWND handle, int x, int y, int w, int h) override;
    int LocalSlidesSend(int line, bool on, bool reserved, HWND* window, int kind, HWND handle, int x, int y, int w,
                        int h) override;
    int LocalVideoSourceSet2(int line, int kind, HWND handle, int x, int y, int w, int h) override;
    int RemoteVideoShow(int line, unsigned index, bool show) override;
    int RemoteVideoShow2(int line, unsigned index, bool show, HWND* window) override;
    int RemoteSlidesShow(int line, unsigned index, bool show, HWND* window) override;
    int ConfVideoConnect(int line, bool on) override { return Record("ConfVideoConnect", {Int(line), Int(on)}); }
    int SetAudioDevice(int input, const char16_t* name) override;
    int SetVideoCamDevice(const char16_t* name) override;
    std::vector<std::u16string> AudioDevices(int input) override;
    std::vector<std::u16string> VideoCamDevices() override;
    int SetVideoWinBackgroundColor(int r, int g, int b) override {
        return Record("SetVideoWinBackgroundColor", {Int(r), Int(g), Int(b)});
    }
    int SetCurrentServerVer(int major, int minor) override {
        return Record("SetCurrentServerVer", {Int(major), Int(minor)});
    }
    std::string RemotePhoneCode(int line) override;
    bool MediaEncrypted(int line) override { return false; }

private:
    static std::string Int(long long v) { return std::to_string(v); }
    static std::string Text(const char* s) { return s ? s : "(null)"; }
    static std::string Handle(HWND h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); }
    int Record(const std::string& name, std::vector<std::string> args);
    // Writes the scripted window into an empty slot of a succeeding video operation.
    int HandWindow(int status, HWND* window);

    QelUaCfg m_config;
    LibraryThread m_thread;
    std::atomic<QelSipUaListener*> m_listener{nullptr};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::vector<Op> m_ops;
    std::map<std::string, int> m_statuses;
    std::map<int, std::string> m_remote;
    std::vector<std::u16string> m_inputs, m_outputs, m_cameras;
    std::shared_ptr<QelSipAcc> m_account;
    int m_nextLine = 1;
    HWND m_window = nullptr;
};

}  // namespace XQ::testing
