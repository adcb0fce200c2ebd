/*
 * Plays the agent for a test. An operation is written down through Record, which also looks up the
 * status to answer with, and a method that hands out an account, a line or a window does so only
 * when that status allows it. m_mutex guards the record and the scripted tables; Record lets go of
 * it before returning and a method then takes it again for its own state, so calling Record with
 * the mutex held would deadlock. Listener slots go the other way, through Fire onto m_thread,
 * which Start and Stop control.
 */
#include "platform/qelsip/testing/ScriptedSipUA.h"

#include <chrono>

#include "base/StringHelper.h"

namespace XQ::testing {

// The name must be spelt exactly as the method passes it to Record. The status stays in force
// until it is set again; ClearOps does not touch it.
void ScriptedSipUA::SetStatus(const std::string& name, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statuses[name] = status;
}

// The number is handed out as it stands; MakeCall steps over kDiallingLine only when counting on
// from a line.
void ScriptedSipUA::SetNextLine(int line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextLine = line;
}

void ScriptedSipUA::SetRemotePhoneCode(int line, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remote[line] = text;
}

std::vector<ScriptedSipUA::Op> ScriptedSipUA::Ops() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ops;
}

// Filters the copy that Ops returns, so the mutex is not held meanwhile and operations recorded
// during the loop are not seen.
std::vector<ScriptedSipUA::Op> ScriptedSipUA::OpsNamed(const std::string& name) const {
    std::vector<Op> out;
    for (const Op& op : Ops()) {
        if (op.name == name) out.push_back(op);
    }
    return out;
}

void ScriptedSipUA::ClearOps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ops.clear();
}

// The count is of what the record holds since the last ClearOps, not of new arrivals: with 3
// operations recorded, waiting for 3 returns at once. False means the time ran out first.
bool ScriptedSipUA::WaitForOps(std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ops.size() >= count; });
}

// The operation is stored and waiters are woken before the status is looked up, so operations
// scripted to fail are recorded too. A name without a scripted status answers UA_SUCCESS.
int ScriptedSipUA::Record(const std::string& name, std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ops.push_back({name, std::move(args), m_thread.IsCurrent()});
    m_recorded.notify_all();
    auto it = m_statuses.find(name);
    return it == m_statuses.end() ? UA_SUCCESS : it->second;
}

bool ScriptedSipUA::Fire(std::function<void(QelSipUaListener&)> slot) {
    auto done = m_thread.Invoke(
        [this, slot = std::move(slot)] {
            // The listener is read when the slot's turn comes on the library thread, not when Fire
            // is called. With none registered the slot is skipped and Fire still reports true.
            if (QelSipUaListener* l = m_listener.load()) slot(*l);
            return true;
        },
        kOperationTimeoutMs);
    return done.has_value();
}

void ScriptedSipUA::RegisterListener(QelSipUaListener* listener) {
    Record("RegisterListener", {listener ? "listener" : "(null)"});
    m_listener.store(listener);
}

int ScriptedSipUA::Start() {
    const int status = Record("Start", {});
    // A scripted failure leaves the thread unstarted, so there is nothing for Fire to run on.
    if (status == UA_SUCCESS) m_thread.Start(nullptr, 20);
    return status;
}

int ScriptedSipUA::Stop() {
    const int status = Record("Stop", {});
    // Stopped whatever status was scripted, so a test of a failing Stop does not keep the thread.
    m_thread.Stop();
    return status;
}

// A null password is recorded as -1, which tells it from an empty one, recorded as 0.
int ScriptedSipUA::AddAccount(int account, const char* server, const char* user, const char* authUser,
                              const char* password) {
    // The password is recorded as its length only, as a log would show it.
    const int status = Record("AddAccount", {Int(account), Text(server), Text(user), Text(authUser),
                                             Int(password ? static_cast<long long>(std::string(password).size()) : -1)});
    if (status == UA_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One account object is kept whatever its number. Adding again replaces it here, while
        // holders of the earlier one keep theirs alive.
        m_account = std::make_shared<QelSipAcc>();
    }
    return status;
}

int ScriptedSipUA::DelAccount(int account) {
    const int status = Record("DelAccount", {Int(account)});
    if (status == UA_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_account.reset();
    }
    return status;
}

int ScriptedSipUA::ActiveAccount(int account) { return Record("ActiveAccount", {Int(account)}); }

std::shared_ptr<QelSipAcc> ScriptedSipUA::Account(int account) {
    Record("Account", {Int(account)});
    std::lock_guard<std::mutex> lock(m_mutex);
    // The status scripted for "Account" is not consulted: to have no account, a test makes
    // AddAccount fail or deletes the account.
    return account == 0 ? m_account : nullptr;
}

// On failure, or with no place to write it, no line is used up: the next successful call gets the
// number this one would have had.
int ScriptedSipUA::MakeCall(int account, const char* number, int* line, const char* extension) {
    const int status = Record("MakeCall", {Int(account), Text(number), Text(extension)});
    if (status == UA_SUCCESS && line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        *line = m_nextLine++;
        // Keeps kDiallingLine out of the counting: after kDiallingLine - 1 the next call gets
        // kDiallingLine + 1.
        if (m_nextLine == kDiallingLine) ++m_nextLine;
    }
    return status;
}

// Any status from 0 up counts as success here, not just UA_SUCCESS. A slot that already holds a
// window keeps it.
int ScriptedSipUA::HandWindow(int status, HWND* window) {
    if (status >= 0 && window && !*window) *window = m_window;
    return status;
}

int ScriptedSipUA::LocalVideoSend2(int line, bool on, HWND* window, int kind, HWND handle, int x, int y, int w,
                                   int h) {
    // Recorded before HandWindow runs, so the record shows the handle the caller passed in (0 for
    // an empty slot), not the one handed out.
    const int status = Record("LocalVideoSend2", {Int(line), Int(on), Handle(window ? *window : nullptr), Int(kind),
                                                  Handle(handle), Int(x), Int(y), Int(w), Int(h)});
    // Switching off passes no slot on, so the caller's handle stays as it was.
    return HandWindow(status, on ? window : nullptr);
}

int ScriptedSipUA::LocalSlidesSend(int line, bool on, bool reserved, HWND* window, int kind, HWND handle, int x,
                                   int y, int w, int h) {
    const int status = Record("LocalSlidesSend", {Int(line), Int(on), Int(reserved), Handle(window ? *window : nullptr),
                                                  Int(kind), Handle(handle), Int(x), Int(y), Int(w), Int(h)});
    return HandWindow(status, on ? window : nullptr);
}

int ScriptedSipUA::LocalVideoSourceSet2(int line, int kind, HWND handle, int x, int y, int w, int h) {
    return Record("LocalVideoSourceSet2", {Int(line), Int(kind), Handle(handle), Int(x), Int(y), Int(w), Int(h)});
}

int ScriptedSipUA::RemoteVideoShow(int line, unsigned index, bool show) {
    return Record("RemoteVideoShow", {Int(line), Int(index), Int(show)});
}

int ScriptedSipUA::RemoteVideoShow2(int line, unsigned index, bool show, HWND* window) {
    const int status =
        Record("RemoteVideoShow2", {Int(line), Int(index), Int(show), Handle(window ? *window : nullptr)});
    return HandWindow(status, show ? window : nullptr);
}

int ScriptedSipUA::RemoteSlidesShow(int line, unsigned index, bool show, HWND* window) {
    const int status =
        Record("RemoteSlidesShow", {Int(line), Int(index), Int(show), Handle(window ? *window : nullptr)});
    return HandWindow(status, show ? window : nullptr);
}

// Names are recorded as UTF-8, which lets a test compare them with plain strings.
int ScriptedSipUA::SetAudioDevice(int input, const char16_t* name) {
    return Record("SetAudioDevice", {Int(input), name ? StringHelper::WideToUtf8(name) : "(null)"});
}

int ScriptedSipUA::SetVideoCamDevice(const char16_t* name) {
    return Record("SetVideoCamDevice", {name ? StringHelper::WideToUtf8(name) : "(null)"});
}

// Not recorded, being the test's own call. The lists are replaced whole, so an empty vector leaves
// that kind without devices.
void ScriptedSipUA::SetDevices(std::vector<std::u16string> inputs, std::vector<std::u16string> outputs,
                               std::vector<std::u16string> cameras) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs = std::move(inputs);
    m_outputs = std::move(outputs);
    m_cameras = std::move(cameras);
}

// Record's answer is dropped: a scripted failure does not empty the list, only SetDevices does.
std::vector<std::u16string> ScriptedSipUA::AudioDevices(int input) {
    Record("AudioDevices", {Int(input)});
    std::lock_guard<std::mutex> lock(m_mutex);
    return input ? m_inputs : m_outputs;
}

std::vector<std::u16string> ScriptedSipUA::VideoCamDevices() {
    Record("VideoCamDevices", {});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameras;
}

// A line without scripted text answers an empty string; a status scripted under this name has no
// effect.
std::string ScriptedSipUA::RemotePhoneCode(int line) {
    Record("RemotePhoneCode", {Int(line)});
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_remote.find(line);
    return it == m_remote.end() ? std::string() : it->second;
}

}  // namespace XQ::testing
