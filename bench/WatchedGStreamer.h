#pragma once
// GStreamer to a sink that plays to nowhere in real time, keeping the player it opened last: what the
// voice benchmarks play through, and watch for the position moving.
#include <memory>
#include <string>

#include "platform/sound/PlayerBackend.h"

namespace kxbench {

class WatchedGStreamer : public sound::IPlayerBackend {
public:
    std::unique_ptr<sound::IPlayer> Open(const std::string& path, sound::EndCallback ended,
                                         sound::OpenError& error) override {
        auto player = real->Open(path, std::move(ended), error);
        last = player.get();
        return player;
    }
    std::unique_ptr<sound::IPlayerBackend> real = sound::CreateGStreamerBackend("fakesink");
    sound::IPlayer* last = nullptr;
};

}  // namespace kxbench
