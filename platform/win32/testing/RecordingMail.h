#pragma once
// A desktop whose mail programs the test sets: every composer start is recorded (none starts while the
// test says there is no composer), and the mailto: program is the one the test names, or none. Puts
// itself in place for its lifetime.
#include <string>
#include <vector>

#include "platform/win32/Mail.h"

namespace win32 {

class RecordingMail : public IMailBackend {
public:
    RecordingMail() { SetMailBackendForTesting(this); }
    ~RecordingMail() override { SetMailBackendForTesting(nullptr); }
    RecordingMail(const RecordingMail&) = delete;
    RecordingMail& operator=(const RecordingMail&) = delete;

    bool StartComposer(const std::u16string& address) override {
        if (!composerInstalled) return false;
        composed.push_back(address);
        return true;
    }
    bool DefaultMailProgram(std::u16string& name) override {
        if (mailProgram.empty()) return false;
        name = mailProgram;
        return true;
    }

    bool composerInstalled = true;
    std::u16string mailProgram;            // empty: no program set for mailto:
    std::vector<std::u16string> composed;  // the addresses of the composers started, in order
};

}  // namespace win32
