/*
 * Keeps one process-wide set of limits behind a mutex and builds such a set from the application's
 * settings. ReadInputLimits only returns what it read; it takes effect when the caller passes it
 * to SetInputLimits. Whole structures are copied under the lock, so a reader gets one consistent
 * set, and a later change leaves its copy alone.
 */
#include "base/InputLimits.h"

#include <mutex>

#include "base/IniSettings.h"
#include "base/Logger.h"

namespace {

std::mutex g_limitsMutex;
InputLimits g_limits;

// The setting's positive value, else `fallback`.
int PositiveOr(const IniSettings& app, const char16_t* name, int fallback) {
    // Stands for a missing key, so a stored -1 also takes the fallback, silently; zero and other
    // negatives reach the warning.
    constexpr int kAbsent = -1;
    int value = app.GetInt(name, kAbsent);
    if (value == kAbsent) return fallback;
    if (value <= 0) {
        KLOG_WARN("InputLimits", u"%s must be a positive number; it stays %d", name, fallback);
        return fallback;
    }
    return value;
}

}  // namespace

InputLimits GetInputLimits() {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void SetInputLimits(const InputLimits& limits) {
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

InputLimits ReadInputLimits(const IniSettings& app) {
    InputLimits limits;
    limits.httpDeadlineMs = PositiveOr(app, InputLimits::kHttpDeadlineMsName, limits.httpDeadlineMs);
    limits.httpMaxBodyBytes = static_cast<std::size_t>(
        PositiveOr(app, InputLimits::kHttpMaxBodyBytesName, static_cast<int>(limits.httpMaxBodyBytes)));
    // The setting counts MiB: the default of 4 GiB goes in as 4096 and is shifted back. Widening
    // to 64 bits before the shift matters, since 4096 << 20 is 2^32.
    limits.archiveMaxTotalBytes =
        std::uint64_t(PositiveOr(app, InputLimits::kArchiveMaxTotalMiBName, int(limits.archiveMaxTotalBytes >> 20)))
        << 20;
    limits.archiveMaxRatio = static_cast<std::uint32_t>(
        PositiveOr(app, InputLimits::kArchiveMaxRatioName, static_cast<int>(limits.archiveMaxRatio)));
    limits.clipboardMaxBytes = static_cast<std::size_t>(
        PositiveOr(app, InputLimits::kClipboardMaxBytesName, static_cast<int>(limits.clipboardMaxBytes)));
    limits.clipboardTimeoutMs = PositiveOr(app, InputLimits::kClipboardTimeoutMsName, limits.clipboardTimeoutMs);
    limits.pipeMessageMaxBytes = static_cast<std::size_t>(
        PositiveOr(app, InputLimits::kPipeMessageMaxBytesName, static_cast<int>(limits.pipeMessageMaxBytes)));
    return limits;
}
