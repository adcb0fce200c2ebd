#include "Presenter/Base/AudioPlayer.h"

namespace {
AudioPlayer* g_audioPlayer = nullptr;
}

AudioPlayer* AudioPlayer::GetInstance() {
    if (!g_audioPlayer) g_audioPlayer = new AudioPlayer;
    return g_audioPlayer;
}

bool AudioPlayer::Exists() { return g_audioPlayer != nullptr; }

void AudioPlayer::DestroyInstance() {
    delete g_audioPlayer;
    g_audioPlayer = nullptr;
}
