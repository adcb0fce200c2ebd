/*
 * Holds the process-wide state behind the interface: stream settings, client identity and the
 * library in use. One mutex guards settings and identity, which are copied whole, so a caller's
 * copy is consistent and unaffected by later changes.
 */
#include "platform/parvim/Parvim.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/parvim/GlooxParvim.h"

namespace parvim {
namespace {
std::atomic<IParvim*> g_testing{nullptr};
std::mutex g_settingsMutex;
StreamSettings g_settings;
ClientIdentity g_identity;
}  // namespace

StreamSettings GetStreamSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

void SetStreamSettings(const StreamSettings& settings) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = settings;
}

ClientIdentity GetClientIdentity() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_identity;
}

void SetClientIdentity(const ClientIdentity& identity) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_identity = identity;
}

IParvim& Library() {
    if (IParvim* t = g_testing.load()) return *t;
    // Created by the first call that finds no double, and just once even when several threads
    // arrive together.
    static std::unique_ptr<IParvim> real = CreateGlooxParvim();
    return *real;
}

void SetLibraryForTesting(IParvim* library) { g_testing.store(library); }

// Without a buffer or room for the terminating zero, nothing is written. For "aé" (3 bytes) and
// size 3, n starts at 2, inside the é, and steps back to 1, so "a" is copied.
int CopyOut(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    // never cut a UTF-8 sequence: step back over continuation bytes
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    text.copy(buffer, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace parvim
