/*
 * Turns screenshots into test results: a picture is compared with a stored PNG pixel by pixel or,
 * when the environment asks for it, saved as the new reference. A comparison that fails saves the
 * screenshot to the output folder and names that path in its message. ComesToMatchReference
 * repeats this through a wait function supplied by its caller, until a picture matches or the wait
 * gives up.
 */
#include "tests/platform/soui/UiTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace souitest {

std::string OutputPath(const std::string& fileName) {
    const std::filesystem::path folder = std::filesystem::path(KX_BINARY_DIR) / "test-output";
    // This overload reports through the code instead of throwing, so a folder that cannot be made
    // does not end the test here; the path is returned either way.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return (folder / fileName).string();
}

::testing::AssertionResult MatchesReference(SOUI::IBitmap* shot, const std::string& name) {
    if (!shot) return ::testing::AssertionFailure() << "no screenshot of " << name;
    // a name with a folder is a path under tests/ ("View/references/controls")
    const std::string reference = std::string(KX_SOURCE_DIR) + "/tests/" +
                                  (name.find('/') == std::string::npos ? "platform/soui/references/" + name : name) + ".png";
    const char* update = std::getenv("KX_UPDATE_UI_REFERENCES");
    // Exactly "1" switches to updating; unset or any other value compares as usual.
    if (update && std::strcmp(update, "1") == 0) {
        std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
        if (!SOUI::SaveBitmapPng(shot, reference)) return ::testing::AssertionFailure() << "cannot write " << reference;
        return ::testing::AssertionSuccess() << "updated " << reference;
    }
    SOUI::SAutoRefPtr<SOUI::IBitmap> expected;
    expected.Attach(SOUI::LoadBitmapPng(reference));
    const std::string actual = OutputPath(std::filesystem::path(name).filename().string() + ".actual.png");
    if (!expected) {
        SOUI::SaveBitmapPng(shot, actual);
        return ::testing::AssertionFailure() << "no reference " << reference << " (screenshot in " << actual
                                             << "; scripts/update-ui-references makes it)";
    }
    // The sizes must agree before the loop below, which uses one index for both pixel buffers.
    if (expected->Width() != shot->Width() || expected->Height() != shot->Height()) {
        SOUI::SaveBitmapPng(shot, actual);
        return ::testing::AssertionFailure() << name << ": " << shot->Width() << "x" << shot->Height() << ", reference "
                                             << expected->Width() << "x" << expected->Height() << " (" << actual << ")";
    }
    const std::size_t count = static_cast<std::size_t>(shot->Width()) * shot->Height();
    std::size_t differ = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t a = shot->Pixels()[i], b = expected->Pixels()[i];
        // Compares all four bytes, alpha included. 0x80 against 0x98 is 24 apart and passes, 0x99
        // does not. The break counts a pixel once however many of its channels differ.
        for (int shift = 0; shift < 32; shift += 8) {
            int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            if (d > 24 || d < -24) {
                ++differ;
                break;
            }
        }
    }
    // 0.3 % in whole numbers: 800x600 has 480000 pixels, so 1440 may differ and 1441 fail.
    if (differ * 1000 > count * 3) {
        SOUI::SaveBitmapPng(shot, actual);
        return ::testing::AssertionFailure() << name << ": " << differ << " of " << count
                                             << " pixels differ from the reference (" << actual << ")";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ComesToMatchReference(const std::function<SOUI::IBitmap*()>& take, const std::string& name,
                                                 const std::function<bool(const std::function<bool()>&, int)>& waitUntil,
                                                 int timeoutMs) {
    ::testing::AssertionResult result = ::testing::AssertionFailure() << "no screenshot of " << name;
    // The wait's own answer is not needed: result keeps the last verdict, or the initial failure
    // if no picture was ever taken. When references are being updated, the first picture that can
    // be written ends the wait.
    waitUntil([&] {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(take());
        result = MatchesReference(shot, name);
        return static_cast<bool>(result);
    }, timeoutMs);
    return result;
}

}  // namespace souitest
