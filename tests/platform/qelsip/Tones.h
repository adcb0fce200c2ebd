#pragma once
// Sound files of the call tests: a sine tone to play as the microphone, and what a recording holds at a
// frequency.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/media/AmrCodec.h"
#include "platform/win32/testing/TestWaitScale.h"

namespace qelsiptest {

// `seconds` of a sine at `hz` (8000 Hz, 16-bit mono, amplitude 8000).
inline bool WriteTone(const std::string& path, double hz, int seconds) {
    const int n = 8000 * seconds;
    std::string data(static_cast<std::size_t>(n) * 2, '\0');
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * i / 8000));
        std::memcpy(&data[static_cast<std::size_t>(i) * 2], &v, 2);
    }
    std::ofstream out(path, std::ios::binary);
    out << AmrCodec::WavHeader(static_cast<std::uint32_t>(data.size())) << data;
    return static_cast<bool>(out);
}

struct Recording {
    int rate = 0;
    std::vector<std::int16_t> samples;  // the first channel
};

// A 16-bit PCM WAV file; the data runs to the end of the file (a recorder may not have fixed the size).
inline Recording ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Recording r;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return r;
    int channels = 1;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        const std::string id = bytes.substr(at, 4);
        if (id == "fmt " && at + 16 <= bytes.size()) {
            std::uint16_t ch = 0;
            std::uint32_t rate = 0;
            std::memcpy(&ch, &bytes[at + 10], 2);
            std::memcpy(&rate, &bytes[at + 12], 4);
            channels = ch ? ch : 1;
            r.rate = static_cast<int>(rate);
        } else if (id == "data") {
            for (std::size_t i = at + 8; i + 2 * channels <= bytes.size(); i += 2 * channels) {
                std::int16_t v = 0;
                std::memcpy(&v, &bytes[i], 2);
                r.samples.push_back(v);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return r;
}

// The amplitude of the `hz` component over the recording (Goertzel), comparable with the tone's 8000.
inline double Amplitude(const Recording& r, double hz) {
    if (r.rate <= 0 || r.samples.empty()) return 0;
    const double k = 2 * std::cos(2 * M_PI * hz / r.rate);
    double s1 = 0, s2 = 0;
    for (std::int16_t v : r.samples) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(r.samples.size());
}

// What a recording being written holds so far, in bytes: the recorder writes its header only when it
// closes, so the size tells.
inline double RecordedBytes(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<double>(size);
}

// Polls every 20 ms until `seconds` more of sound at `rate` (16-bit mono) were recorded at `path`; false
// after `timeoutMs`.
inline bool RecordsMore(const std::string& path, double seconds, int rate,
                        int timeoutMs = 10000 * win32::kTestWaitScale) {
    const double from = RecordedBytes(path);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (RecordedBytes(path) <= from + seconds * rate * 2) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A switch (mute, silence, volume) takes effect within this time of the recording: half a second, longer
// in sanitized builds, whose media threads lag behind under load. A part recorded between two switches
// lasts one second more.
inline constexpr double kSwitchSettleSeconds = 0.5 * win32::kTestWaitScale;
inline constexpr double kSwitchPartSeconds = kSwitchSettleSeconds + 1.0;

// The amplitude at `hz` in the part of a recording between two sizes of its file, leaving out the part's
// first kSwitchSettleSeconds.
inline double AmplitudeBetween(const Recording& all, double fromBytes, double toBytes, double hz) {
    Recording part{all.rate, {}};
    const auto first = static_cast<std::size_t>(fromBytes / 2 + kSwitchSettleSeconds * all.rate);
    const auto last = static_cast<std::size_t>(toBytes / 2);
    if (first < last && last <= all.samples.size())
        part.samples.assign(all.samples.begin() + static_cast<long>(first),
                            all.samples.begin() + static_cast<long>(last));
    return Amplitude(part, hz);
}

}  // namespace qelsiptest
