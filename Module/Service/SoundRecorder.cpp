/*
 * Plays files through MCI commands and maps each device number to its sound, which decides what an
 * end-of-play notification does. Load must create the window before Play, because its handle is
 * what MCI notifies.
 */
#include "Module/Service/SoundRecorder.h"

#include "platform/sound/Mci.h"
#include "platform/sound/PlayerBackend.h"
#include "platform/win32/Thread.h"

SoundRecorder::~SoundRecorder() {
    // Destroying a joinable std::thread terminates the program, so wait here if Clear has not.
    if (m_prepare.joinable()) m_prepare.join();
    m_sounds.clear();
}

void SoundRecorder::Load() {
    Create(GetDesktopWindow(), u"SoundWnd", WS_CHILD);
    // Assigning to a joinable thread would terminate the program, so a repeated Load starts no
    // second one.
    if (!m_prepare.joinable()) m_prepare = StartThread([] { sound::PlayerBackend().Prepare(); });
}

void SoundRecorder::Clear() {
    if (m_prepare.joinable()) m_prepare.join();
    if (m_hWnd) DestroyWindow();
}

int SoundRecorder::Play(const CString& path, int repeat) {
    MCI_OPEN_PARMSW open;
    open.lpstrDeviceType = u"mpegvideo";
    open.lpstrElementName = path.GetString();
    if (mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) != 0)
        return 0;
    MCI_PLAY_PARMS play;
    play.dwCallback = reinterpret_cast<DWORD_PTR>(m_hWnd);
    if (mciSendCommandW(open.wDeviceID, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)) != 0) {
        // The device is already open here and would stay so without this.
        mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0);
        return 0;
    }
    const int device = static_cast<int>(open.wDeviceID);
    m_sounds[device] = Sound{device, path, repeat};
    return device;
}

void SoundRecorder::Close(int device) {
    mciSendCommandW(static_cast<MCIDEVICEID>(device), MCI_CLOSE, 0, 0);
    m_sounds.erase(device);
}

int SoundRecorder::Pause(int device) {
    return static_cast<int>(mciSendCommandW(static_cast<MCIDEVICEID>(device), MCI_PAUSE, 0, 0));
}

int SoundRecorder::Resume(int device) {
    return static_cast<int>(mciSendCommandW(static_cast<MCIDEVICEID>(device), MCI_RESUME, 0, 0));
}

int SoundRecorder::Stop(int device) {
    return static_cast<int>(mciSendCommandW(static_cast<MCIDEVICEID>(device), MCI_STOP, 0, 0));
}

int SoundRecorder::Replay(int device) {
    const auto id = static_cast<MCIDEVICEID>(device);
    // After a finished play the position is at the end; without rewinding nothing would be left to
    // play.
    mciSendCommandW(id, MCI_SEEK, MCI_SEEK_TO_START, 0);
    MCI_PLAY_PARMS play;
    play.dwCallback = reinterpret_cast<DWORD_PTR>(m_hWnd);
    return static_cast<int>(mciSendCommandW(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)));
}

bool SoundRecorder::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg != MM_MCINOTIFY) return false;
    // Stopped, superseded or failed plays report other codes and leave the map alone.
    if (wParam == MCI_NOTIFY_SUCCESSFUL) {
        // MCI passes the device number in lParam, the key under which Play stored the sound.
        const int device = static_cast<int>(lParam);
        auto it = m_sounds.find(device);
        if (it != m_sounds.end()) {
            if (it->second.repeat) Replay(device);
            else m_sounds.erase(it);
        }
    }
    result = 1;
    return true;
}
