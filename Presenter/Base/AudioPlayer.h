#pragma once
// The process-wide voice-message player: one clip at a time through the media control interface,
// its state and its progress (every 100 ms) reported to the windows that show voice bubbles. An AMR
// clip is converted into a WAV file beside it first, on a thread of its own (an hour's clip takes
// seconds), which then opens it and starts it (the player's preroll): the clip counts as playing from the
// click on and sounds once converted; what plays is a copy named "Play<ext>" in the clip's folder. Made by the first presenter that plays a voice message, deleted
// by the application at shutdown with its device closed. User-interface thread; the end of a clip and
// the progress timer arrive through a hidden window of its own.
#include <memory>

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
    // the previous record kept, when the file cannot be opened or played. An AMR clip is converted off
    // this thread when there is a dispatcher: true at once with state 0, its sound once converted; a
    // conversion or an open that fails then stops it (state 1).
    bool Play(const CString& msgId, const CString& path, const CString& ownerKey);
    // Stops the message's clip when it is the one open (state 1, the position kept); false otherwise.
    bool Stop(const CString& msgId);
    // A copy of the record of the message that is open; false, `out` untouched, for any other.
    bool GetPlayState(const CString& msgId, AudioPlayInfo& out) const;

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    struct Conversion;
    // Conversions under way are told apart by a number that each start and stop moves on; the copy
    // "Play<ext>" is written only by the latest one (a folder holds one).
    struct ConversionGate;

    AudioPlayer();
    // Opens and plays the file; false, with nothing changed, when it does not.
    bool Open(const CString& playing);
    // Takes the device that plays the current clip: its progress timer starts.
    void Adopt(MCIDEVICEID device, int length);
    bool Start(const CString& msgId, const CString& path, const CString& ownerKey, const CString& playing);
    void OnConverted(Conversion& conversion);
    // Closes the device and the timer, and drops a conversion under way; the current message becomes none.
    void Close();
    void EmitState();
    int Status(DWORD item) const;

    CString m_currentMsgId;
    AudioPlayInfo m_info;
    MCIDEVICEID m_device = 0;
    int m_converting = 0;  // the number of the conversion the current clip waits for, 0 for none
    std::shared_ptr<ConversionGate> m_gate;
};
