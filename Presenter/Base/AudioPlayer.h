#pragma once
// The process-wide voice-message player, made by the presenters that play voice messages.
class AudioPlayer {
public:
    static AudioPlayer* GetInstance();
    static bool Exists();
    static void DestroyInstance();
    virtual ~AudioPlayer() = default;

private:
    AudioPlayer() = default;
};
