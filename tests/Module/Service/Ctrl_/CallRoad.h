#pragma once
// The call road end to end: the test company server and its registrar (kamailio on 127.0.0.1), with
// clients kx_file_peer --call signed in to it. Shared by the call and conference end-to-end tests.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Module/File/FilePeerDriver.h"
#include "tests/platform/qelsip/Tones.h"
#include "tests/server/SipServer.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"

class CallRoad {
public:
    bool Start(std::string* error) {
        std::filesystem::create_directories(logs);
        std::filesystem::create_directories(dir / "sip");
        // The peers' microphone plays a tone (without one they would open sound devices).
        if (!qelsiptest::WriteTone(dir / "play.wav", 500, 10)) {
            *error = "no tone";
            return false;
        }
        if (!server.Start(error)) return false;
        sip.NameCalls();
        if (!sip.Start(server.Certificate())) {
            *error = sip.Error();
            return false;
        }
        return true;
    }
    // Signs the user in with the call modules; its home (so its Call.db and Conf.db) stays across sign-ins.
    bool SignIn(FilePeerDriver& peer, const std::string& user, std::string* error, const std::string& transport = "0",
                std::vector<std::string> more = {}) {
        std::filesystem::create_directories(dir / ("home-" + user));
        std::vector<std::string> args = {"--call", dir.path(), "--call-transport", transport, "--home", dir / ("home-" + user)};
        args.insert(args.end(), more.begin(), more.end());
        return peer.Start(KX_FILE_PEER, user, server, logs, error, args);
    }
    std::string Registrar() const { return "127.0.0.1:" + std::to_string(sip.Port()); }

    TempDir dir;
    kxtest::TestServer server{dir.path()};
    kxtest::SipServer sip{dir / "sip"};
    std::string logs = dir / "logs";
};
