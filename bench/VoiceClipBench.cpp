// A voice clip's click to its sound through the program's player and dispatcher (its AMR clip converted
// on a thread of its own), GStreamer to a sink that plays to nowhere in real time:
// - LongClipClickToSound: AudioPlayer::Play of a one-hour clip (the codec's limit) until the position
//   moves, against the same for a 60 s clip, side by side; the counters give both times ("hour_ms",
//   "minute_ms") and the UI thread's longest gap from the click to the sound ("gap_ms", goal < 16 ms;
//   "minute_gap_ms" the same for the minute's clip), measured by a 1 ms timer of the UI thread, and the UI
//   thread's own processor time in that gap ("gap_cpu_ms", "minute_gap_cpu_ms"), and the longest of the
//   click's own calls of AudioPlayer::Play ("call_ms", "minute_call_ms", goal < 16 ms). A clip is
//   played once before the rounds: GStreamer's start in the process is not counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "Presenter/Base/AudioPlayer.h"
#include "base/media/AmrCodec.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "bench/WatchedGStreamer.h"
#include "bench/UiGapWatch.h"
#include "platform/sound/PlayerBackend.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

using kxbench::WatchedGStreamer;

constexpr DWORD kSoundWaitMs = 60000;

// The clip played from the click until its position moves, the UI thread's loop running meanwhile; the
// seconds (negative when it did not sound) and the longest gap of the UI thread.
double ClickToSound(AudioPlayer* player, WatchedGStreamer& backend, const std::string& clip, double& gapMs,
                    double& gapCpuMs, double& callMs) {
    backend.last = nullptr;
    bool sounded = false;
    double seconds = 0;
    {
        kxbench::GapWatch gaps;
        const auto start = std::chrono::steady_clock::now();
        const bool started = player->Play(u"m1", W(clip), u"bench");
        callMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        sounded = started &&
                  win32::RunLoopUntil([&] { return backend.last && backend.last->PositionMs() > 0; }, kSoundWaitMs);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        gapMs = gaps.longestMs;
        gapCpuMs = gaps.longestCpuMs;
    }
    player->Stop(u"m1");
    return sounded ? seconds : -1;
}

void BM_LongClipClickToSound(benchmark::State& state) {
    AppEnvironment env;
    env.LoadModules();  // the program's dispatcher: conversions on threads of their own
    TempDir dir;
    // a minute of tone as AMR, and an hour of it: the same frames sixty times
    if (!qelsiptest::WriteTone(dir / "tone.wav", 440, 60) ||
        AmrCodec::WavToAmr(W(dir / "tone.wav"), W(dir / "minute.amr")) != 3000) {
        state.SkipWithError("the clip could not be made");
        return;
    }
    const std::string minute = TempDir::Read(dir / "minute.amr"), header = "#!AMR\n";
    std::string hour = header;
    for (int i = 0; i < 60; ++i) hour += minute.substr(header.size());
    TempDir::Write(dir / "hour.amr", hour);
    WatchedGStreamer backend;
    sound::SetPlayerBackendForTesting(&backend);
    AudioPlayer* player = AudioPlayer::GetInstance();
    double warmGapMs = 0, warmGapCpuMs = 0, warmCallMs = 0;
    if (ClickToSound(player, backend, dir / "minute.amr", warmGapMs, warmGapCpuMs, warmCallMs) < 0) {
        state.SkipWithError("the clip did not sound");
        return;
    }
    double hourSeconds = 0, minuteSeconds = 0, worstGapMs = 0, worstGapCpuMs = 0, worstMinuteGapMs = 0,
           worstMinuteGapCpuMs = 0, worstCallMs = 0, worstMinuteCallMs = 0;
    long rounds = 0;
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&] {
            double gapMs = 0, gapCpuMs = 0, callMs = 0;
            const double s = ClickToSound(player, backend, dir / "hour.amr", gapMs, gapCpuMs, callMs);
            ok = ok && s > 0;
            worstCallMs = std::max(worstCallMs, callMs);
            if (gapMs > worstGapMs) worstGapMs = gapMs, worstGapCpuMs = gapCpuMs;
            hourSeconds += s;
            ++rounds;
            return s;
        },
        [&] {
            double gapMs = 0, gapCpuMs = 0, callMs = 0;
            const double s = ClickToSound(player, backend, dir / "minute.amr", gapMs, gapCpuMs, callMs);
            ok = ok && s > 0;
            worstMinuteCallMs = std::max(worstMinuteCallMs, callMs);
            if (gapMs > worstMinuteGapMs) worstMinuteGapMs = gapMs, worstMinuteGapCpuMs = gapCpuMs;
            minuteSeconds += s;
            return s;
        });
    AudioPlayer::DestroyInstance();
    sound::SetPlayerBackendForTesting(nullptr);
    if (!ok) state.SkipWithError("a clip did not sound");
    state.counters["hour_ms"] = rounds ? hourSeconds / rounds * 1000 : 0;
    state.counters["minute_ms"] = rounds ? minuteSeconds / rounds * 1000 : 0;
    state.counters["gap_ms"] = worstGapMs;
    state.counters["gap_cpu_ms"] = worstGapCpuMs;
    state.counters["minute_gap_ms"] = worstMinuteGapMs;
    state.counters["minute_gap_cpu_ms"] = worstMinuteGapCpuMs;
    state.counters["call_ms"] = worstCallMs;
    state.counters["minute_call_ms"] = worstMinuteCallMs;
}

BENCHMARK(BM_LongClipClickToSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
