#include "Presenter/Base/AudioPlayer.h"

#include <mutex>
#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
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

constexpr const char* kAudioPlayerTag = "AudioPlayer";

int StatusOf(MCIDEVICEID device, DWORD item) {
    MCI_STATUS_PARMS status;
    status.dwItem = item;
    if (mciSendCommandW(device, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&status)) != 0)
        return 0;
    return static_cast<int>(status.dwReturn);
}

// Opens the file and plays it, its end notified to `window`: the device and the clip's length, device 0
// when it did not open or play.
MCIDEVICEID OpenAndPlay(const CString& playing, HWND window, int& length) {
    MCI_OPEN_PARMSW open;
    open.lpstrElementName = playing.GetString();
    if (mciSendCommandW(0, MCI_OPEN, MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) != 0) return 0;
    MCI_PLAY_PARMS play;
    play.dwCallback = reinterpret_cast<DWORD_PTR>(window);
    if (mciSendCommandW(open.wDeviceID, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)) != 0) {
        mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0);
        return 0;
    }
    length = StatusOf(open.wDeviceID, MCI_STATUS_LENGTH);
    return open.wDeviceID;
}

}  // namespace

struct AudioPlayer::ConversionGate {
    std::mutex mutex;
    int latest = 0;
    int Next() {
        std::lock_guard<std::mutex> lock(mutex);
        return ++latest;
    }
    // The copy to play, made only while `number` is the latest conversion; empty otherwise.
    CString CopyIfLatest(int number, const CString& wav) {
        std::lock_guard<std::mutex> lock(mutex);
        return number == latest ? PlayingCopy(wav) : CString();
    }
    bool IsLatest(int number) {
        std::lock_guard<std::mutex> lock(mutex);
        return number == latest;
    }
};

struct AudioPlayer::Conversion {
    std::shared_ptr<ConversionGate> gate;
    int number = 0;
    CString msgId, path, ownerKey, wav;
    HWND window = nullptr;  // the player's, told of the clip's end
    // Set on the worker: empty when the clip did not convert (or another came first); the device that
    // plays it (0 when it did not open) and its length.
    CString playing;
    MCIDEVICEID device = 0;
    int length = 0;
    // A device the player did not take (the clip was stopped or replaced meanwhile, or the player went)
    // stops here.
    ~Conversion() {
        if (device) mciSendCommandW(device, MCI_CLOSE, 0, 0);
    }
};

AudioPlayer* AudioPlayer::GetInstance() {
    if (!g_audioPlayer) g_audioPlayer = new AudioPlayer;
    return g_audioPlayer;
}

bool AudioPlayer::Exists() { return g_audioPlayer != nullptr; }

void AudioPlayer::DestroyInstance() {
    delete g_audioPlayer;
    g_audioPlayer = nullptr;
}

AudioPlayer::AudioPlayer() : m_gate(std::make_shared<ConversionGate>()) {
    Create(GetDesktopWindow(), u"AudioPlayerWnd", WS_CHILD);
}

AudioPlayer::~AudioPlayer() {
    // nothing may go on playing after shutdown
    if (m_device) mciSendCommandW(m_device, MCI_CLOSE, 0, 0);
    DestroyWindow();
}

bool AudioPlayer::Play(const CString& msgId, const CString& path, const CString& ownerKey) {
    if (!m_currentMsgId.IsEmpty()) Stop(m_currentMsgId);
    const CString converted = WavPathOf(path);
    if (converted.IsEmpty()) return Start(msgId, path, ownerKey, PlayingCopy(path));
    auto conversion = std::make_unique<Conversion>();
    conversion->gate = m_gate;
    conversion->number = m_gate->Next();  // an older conversion still under way writes no copy
    conversion->msgId = msgId;
    conversion->path = path;
    conversion->ownerKey = ownerKey;
    conversion->wav = converted;
    conversion->window = GetHwnd();
    const int number = conversion->number;
    const int task = DispatchTask(
        GetModule<ITrdDispatch>(), LogicalThread::Temporary, std::move(conversion),
        [](Conversion& c) {
            // a failed conversion must not play an older file of the same name
            if (AmrCodec::AmrToWav(c.path, c.wav) <= 0) return;
            c.playing = c.gate->CopyIfLatest(c.number, c.wav);
            // the open and its preroll here too, for the latest clip only
            if (!c.playing.IsEmpty() && c.gate->IsLatest(c.number)) c.device = OpenAndPlay(c.playing, c.window, c.length);
        },
        LogicalThread::UI,
        [](Conversion& c) {
            if (g_audioPlayer && g_audioPlayer->m_gate == c.gate) g_audioPlayer->OnConverted(c);
        });
    if (!task) {  // no dispatcher: converted here
        if (AmrCodec::AmrToWav(path, converted) <= 0) return false;
        return Start(msgId, path, ownerKey, PlayingCopy(converted));
    }
    m_currentMsgId = msgId;
    m_converting = number;
    m_info = AudioPlayInfo{msgId, path, ownerKey, AudioPlayInfo::kPlaying, 0, 0};
    EmitState();
    return true;
}

void AudioPlayer::OnConverted(Conversion& conversion) {
    if (!m_gate->IsLatest(conversion.number) || m_converting != conversion.number) return;  // stopped or replaced
    m_converting = 0;
    if (conversion.device) {
        Adopt(std::exchange(conversion.device, 0), conversion.length);
        return;
    }
    KLOG_WARN(kAudioPlayerTag, u"the voice clip did not convert or play:%s", conversion.path);
    Close();
    m_info.state = AudioPlayInfo::kStopped;
    EmitState();
}

bool AudioPlayer::Start(const CString& msgId, const CString& path, const CString& ownerKey, const CString& playing) {
    if (!Open(playing)) return false;
    m_currentMsgId = msgId;
    m_info = AudioPlayInfo{msgId, path, ownerKey, AudioPlayInfo::kPlaying, m_info.length, 0};
    EmitState();
    return true;
}

bool AudioPlayer::Open(const CString& playing) {
    int length = 0;
    const MCIDEVICEID device = OpenAndPlay(playing, GetHwnd(), length);
    if (!device) return false;
    Adopt(device, length);
    return true;
}

void AudioPlayer::Adopt(MCIDEVICEID device, int length) {
    m_device = device;
    m_info.length = length;
    SetTimer(GetHwnd(), kProgressTimer, kProgressPeriodMs, nullptr);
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
    if (m_converting) m_gate->Next();
    m_converting = 0;
    KillTimer(GetHwnd(), kProgressTimer);
    m_currentMsgId.Empty();
}

void AudioPlayer::EmitState() {
    const AudioItem item{m_info.msgId, m_info.path, m_info.ownerKey, m_info.state};
    StateChanged.Emit(&item);
}

int AudioPlayer::Status(DWORD item) const { return StatusOf(m_device, item); }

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
