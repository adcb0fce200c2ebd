#pragma once
// Sound files (WAV, MP3) played by device number, optionally repeated until stopped. User-interface
// thread only; the owner of a number closes it.
#include "base/CString.h"

class ISound {
public:
    // Starts the file; the device number, 0 when the file is missing or cannot be played. With `repeat`
    // the sound starts again each time it ends.
    virtual int Play(const CString& path, int repeat) = 0;
    // Closes the device (also after its sound ended) and forgets it.
    virtual void Close(int device) = 0;
    // 0 on success, else the media interface's error code.
    virtual int Pause(int device) = 0;
    virtual int Resume(int device) = 0;
    virtual int Stop(int device) = 0;
    // From the start again, with a notification at the end.
    virtual int Replay(int device) = 0;

protected:
    virtual ~ISound() = default;
};
