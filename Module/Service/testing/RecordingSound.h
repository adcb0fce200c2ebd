#pragma once
// A sound device for the modules that play sounds: Play hands out numbers from 1 and records
// "Play <path> <repeat>", Close records "Close <device>". Nothing is heard. User-interface thread.
#include <string>
#include <vector>

#include "Module/Service/IModule.h"
#include "Module/Service/ISound.h"
#include "base/StringHelper.h"

class RecordingSound : public ISound, public ModuleImpl<RecordingSound> {
public:
    std::vector<std::string> calls;

    int Play(const CString& path, int repeat) override {
        calls.push_back("Play " + StringHelper::CStringToUtf8(path) + " " + std::to_string(repeat));
        return ++m_next;
    }
    void Close(int device) override { calls.push_back("Close " + std::to_string(device)); }
    int Pause(int) override { return 0; }
    int Resume(int) override { return 0; }
    int Stop(int) override { return 0; }
    int Replay(int) override { return 0; }

private:
    int m_next = 0;
};
