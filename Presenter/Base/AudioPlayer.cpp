#include "Presenter/Base/AudioPlayer.h"

#include "base/FileHelper.h"
#include "base/media/AmrCodec.h"
#include "platform/win32/Files.h"
#include "platform/win32/Window.h"

namespace {

AudioPlayer* g_audioPlayer = nullptr;

// "x.AMR" → "x.wav"; empty for a path that is no AMR clip.
CString WavPathOf(const CString& path) {
    const int dot = path.ReverseFind(u'.');
    if (dot < 0 || path.Mid(dot + 1).CompareNoCase(u"amr") != 0) return CString();
    return path.Left(dot + 1) + u"wav";
}

// The copy "Play<ext>" beside the wave file, else the wave file itself.
CString PlayingCopy(const CString& wav) {
    const int slash = wav.ReverseFind(u'/');
    const int dot = wav.ReverseFind(u'.');
    if (slash < 0 || dot < 0) return wav;
    const CString copy = wav.Left(slash + 1) + u"Play" + wav.Mid(dot);
    return CopyFileW(wav, copy, FALSE) ? copy : wav;
}

}  // namespace

AudioPlayer* AudioPlayer::GetInstance() {
    if (!g_audioPlayer) g_audioPlayer = new AudioPlayer;
    return g_audioPlayer;
}

bool AudioPlayer::Exists() { return g_audioPlayer != nullptr; }

void AudioPlayer::DestroyInstance() {
    delete g_audioPlayer;
    g_audioPlayer = nullptr;
}

AudioPlayer::AudioPlayer() { Create(GetDesktopWindow(), u"AudioPlayerWnd", WS_CHILD); }

AudioPlayer::~AudioPlayer() {
    // nothing may go on playing after shutdown
    if (m_device) mciSendCommandW(m_device, MCI_CLOSE, 0, 0);
    DestroyWindow();
}

bool AudioPlayer::Play(const CString& msgId, const CString& path, const CString& ownerKey) {
    if (!m_currentMsgId.IsEmpty()) Stop(m_currentMsgId);
    CString wav = path;
    const CString converted = WavPathOf(path);
    if (!converted.IsEmpty()) {
        // a failed conversion must not play an older file of the same name
        if (AmrCodec::AmrToWav(path, converted) <= 0) return false;
        wav = converted;
    }
    const CString playing = PlayingCopy(wav);
    MCI_OPEN_PARMSW open;
    open.lpstrElementName = playing.GetString();
    if (mciSendCommandW(0, MCI_OPEN, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) != 0) return false;
    MCI_PLAY_PARMS play;
    play.dwCallback = reinterpret_cast<DWORD_PTR>(GetHwnd());
    if (mciSendCommandW(open.wDeviceID, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)) != 0) {
        mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0);
        return false;
    }
    m_device = open.wDeviceID;
    m_currentMsgId = msgId;
    m_info = AudioPlayInfo{msgId, path, ownerKey, AudioPlayInfo::kPlaying, Status(MCI_STATUS_LENGTH), 0};
    EmitState();
    SetTimer(GetHwnd(), kProgressTimer, kProgressPeriodMs, nullptr);
    return true;
}

bool AudioPlayer::Stop(const CString& msgId) {
    if (m_currentMsgId.IsEmpty() || msgId != m_currentMsgId) return false;
    Close();
    m_info.state = AudioPlayInfo::kStopped;
    EmitState();
    return true;
}

bool AudioPlayer::GetPlayState(const CString& msgId, AudioPlayInfo& out) const {
    if (m_currentMsgId.IsEmpty() || msgId != m_currentMsgId) return false;
    out = m_info;
    return true;
}

void AudioPlayer::Close() {
    if (m_device) mciSendCommandW(m_device, MCI_CLOSE, 0, 0);
    m_device = 0;
    KillTimer(GetHwnd(), kProgressTimer);
    m_currentMsgId.Empty();
}

void AudioPlayer::EmitState() {
    const AudioItem item{m_info.msgId, m_info.path, m_info.ownerKey, m_info.state};
    StateChanged.Emit(&item);
}

int AudioPlayer::Status(DWORD item) const {
    MCI_STATUS_PARMS status;
    status.dwItem = item;
    if (mciSendCommandW(m_device, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&status)) != 0)
        return 0;
    return static_cast<int>(status.dwReturn);
}

bool AudioPlayer::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT&) {
    if (msg == MM_MCINOTIFY) {
        if (wParam == MCI_NOTIFY_SUCCESSFUL && m_device && static_cast<MCIDEVICEID>(lParam) == m_device) {
            Close();
            m_info.state = AudioPlayInfo::kFinished;
            m_info.position = 0;
            EmitState();
        }
    } else if (msg == WM_TIMER && wParam == kProgressTimer && m_device) {
        m_info.position = Status(MCI_STATUS_POSITION);
        const AudioProgress progress{m_info.msgId, m_info.path, m_info.ownerKey, m_info.length, m_info.position};
        PositionChanged.Emit(&progress);
    }
    return false;  // on to the default procedure
}
