#include "Presenter/Base/AudioPlayer.h"

namespace {
AudioPlayer* g_instance = nullptr;
}

AudioPlayer* AudioPlayer::GetInstance() {
    if (!g_instance) g_instance = new AudioPlayer;
    return g_instance;
}

bool AudioPlayer::Exists() { return g_instance != nullptr; }

void AudioPlayer::DestroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}
