#pragma once
// The sound module: plays files through the media control interface and receives the end-of-play
// notifications on its window "SoundWnd", created by Load. A sound with repetition starts again at
// each successful end; one without is forgotten then (its device stays open until Close). Load also
// prepares the playback backend on a thread of its own (GStreamer's start takes from tens of
// milliseconds to seconds), so that the first sound does not hold the user-interface thread.
#include <map>
#include <thread>

#include "Module/Service/IModule.h"
#include "Module/Service/ISound.h"
#include "platform/win32/WindowImpl.h"

class SoundRecorder : public ISound, public ModuleImpl<SoundRecorder>, public win32::WindowImpl {
public:
    SoundRecorder() = default;
    ~SoundRecorder() override;

    int Play(const CString& path, int repeat) override;
    void Close(int device) override;
    int Pause(int device) override;
    int Resume(int device) override;
    int Stop(int device) override;
    int Replay(int device) override;

    void Load() override;
    void Clear() override;

    // For tests: whether a sound is still known under the number.
    bool Has(int device) const { return m_sounds.count(device) != 0; }

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    struct Sound {
        int device = 0;
        CString path;
        int repeat = 0;
    };
    std::map<int, Sound> m_sounds;
    std::thread m_prepare;
};
