#pragma once
// The process-wide voice-message player: one clip at a time through the media control interface,
// its state and its progress (every 100 ms) reported to the windows that show voice bubbles. An AMR
// clip is converted into a WAV file beside it first; what plays is a copy named "Play<ext>" in the
// clip's folder. Made by the first presenter that plays a voice message, deleted by the application at
// shutdown with its device closed. User-interface thread; the end of a clip and the progress timer
// arrive through a hidden window of its own.
#include "base/CString.h"
#include "base/Signal.h"
#include "platform/sound/Mci.h"
#include "platform/win32/WindowImpl.h"

struct AudioPlayInfo {
    static constexpr int kPlaying = 0;
    static constexpr int kStopped = 1;
    static constexpr int kFinished = 2;

    CString msgId;
    CString path;      // as given to Play
    CString ownerKey;  // the caller's text, handed back unchanged
    int state = kStopped;
    int length = 0;    // milliseconds
    int position = 0;  // milliseconds
};

// The state event: valid during the signal call only.
struct AudioItem {
    CString msgId;
    CString path;
    CString ownerKey;
    int state = 0;
};

// The progress event: valid during the signal call only.
struct AudioProgress {
    CString msgId;
    CString path;
    CString ownerKey;
    int length = 0;
    int position = 0;
};

class AudioPlayer : public win32::WindowImpl {
public:
    static constexpr UINT_PTR kProgressTimer = 20001;
    static constexpr UINT kProgressPeriodMs = 100;

    static AudioPlayer* GetInstance();
    static bool Exists();
    static void DestroyInstance();
    ~AudioPlayer() override;

    Signal<const AudioItem*> StateChanged;
    Signal<const AudioProgress*> PositionChanged;

    // Stops the clip that plays (state 1), then plays this one (state 0). False, with nothing sent and
    // the previous record kept, when the file (or its WAV conversion) cannot be opened or played.
    bool Play(const CString& msgId, const CString& path, const CString& ownerKey);
    // Stops the message's clip when it is the one open (state 1, the position kept); false otherwise.
    bool Stop(const CString& msgId);
    // A copy of the record of the message that is open; false, `out` untouched, for any other.
    bool GetPlayState(const CString& msgId, AudioPlayInfo& out) const;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    AudioPlayer();
    // Closes the device and the timer; the current message becomes none.
    void Close();
    void EmitState();
    int Status(DWORD item) const;

    CString m_currentMsgId;
    AudioPlayInfo m_info;
    MCIDEVICEID m_device = 0;
};
