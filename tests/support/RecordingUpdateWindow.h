#pragma once
// The update window as the version check sees it: it follows the two NewVersion signals, keeps what each
// offered, and answers the prompt (ICtrl_Update::EndUpdateTask, which lets the login task queue leave
// level 0) when the test says so.
#include <vector>

#include "Module/Service/ICtrl_Update.h"

class RecordingUpdateWindow {
public:
    struct Prompt {
        bool atLogin = false;  // NewVersionAtLogin, else NewVersionAtConnect
        VersionInfo offer;
    };

    explicit RecordingUpdateWindow(ICtrl_Update* update) : m_update(update) {
        m_update->NewVersionAtLogin.Connect(this, &RecordingUpdateWindow::OnLogin);
        m_update->NewVersionAtConnect.Connect(this, &RecordingUpdateWindow::OnConnect);
    }
    ~RecordingUpdateWindow() {
        m_update->NewVersionAtLogin.Disconnect(this, &RecordingUpdateWindow::OnLogin);
        m_update->NewVersionAtConnect.Disconnect(this, &RecordingUpdateWindow::OnConnect);
    }
    RecordingUpdateWindow(const RecordingUpdateWindow&) = delete;
    RecordingUpdateWindow& operator=(const RecordingUpdateWindow&) = delete;

    const std::vector<Prompt>& Prompts() const { return m_prompts; }
    // The user has answered the prompt.
    void Answer() { m_update->EndUpdateTask(); }

private:
    void OnLogin(const VersionQueryReply* reply) { m_prompts.push_back({true, reply->info}); }
    void OnConnect(const VersionQueryReply* reply) { m_prompts.push_back({false, reply->info}); }

    ICtrl_Update* m_update;
    std::vector<Prompt> m_prompts;
};
