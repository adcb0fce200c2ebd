#pragma once
// The update's road on screen, for the road test and the install benchmark: the Kestrix program run from
// a test installation of its own (bin/Kestrix and bin/kx-update copied there, so that the updater finds
// the very client it ends), the package of version 2.0.0 (the same programs and resources, the string
// resources saying 2.0.0) and the window's button.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/View/Login/ClientOnScreen.h"

namespace kxtest {

struct UpdateRoad {
    static constexpr const char* kWindowRole = "UpdatingWindowLayout";
    // The update page's main button (update, install).
    static constexpr int kButtonX = 380, kButtonY = 310;

    static std::string ReadAll(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The installation's string resources as the source tree has them, naming `version` (the client
    // rewrites its own copy in UTF-16 once it ran).
    static bool SetVersion(const std::filesystem::path& installation, const std::string& version) {
        std::string strings = ReadAll(KX_SOURCE_DIR "/language/stringResource.ini");
        const std::size_t at = strings.find("Version=");
        if (at == std::string::npos) return false;
        strings.replace(at, strings.find_first_of("\r\n", at) - at, "Version=" + version);
        std::ofstream(installation / "language/stringResource.ini", std::ios::binary | std::ios::trunc) << strings;
        return true;
    }
    // The version the installation's string resources name (in UTF-8 or the client's UTF-16); empty for none.
    static std::string VersionOf(const std::filesystem::path& installation) {
        std::string strings = ReadAll(installation / "language/stringResource.ini");
        strings.erase(std::remove(strings.begin(), strings.end(), '\0'), strings.end());
        const std::size_t at = strings.find("\nVersion=");
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + 9;
        return strings.substr(from, strings.find_first_of("\r\n", from) - from);
    }
    // The programs into the prepared installation; the client is run from there, in a group of its own.
    static void Install(ClientOnScreen& client, const std::string& program, const std::string& updater) {
        namespace fs = std::filesystem;
        fs::copy_file(program, client.app / "bin/Kestrix", fs::copy_options::overwrite_existing);
        fs::copy_file(updater, client.app / "bin/kx-update", fs::copy_options::overwrite_existing);
        client.program = (client.app / "bin/Kestrix").string();
        client.ownGroup = true;
    }
    // The package of 2.0.0 as a tar.gz, made in `work` from the installation (its config/ left out: the
    // installation's stays); empty, with *error, when it could not be made.
    static std::string Package(const ClientOnScreen& client, const std::filesystem::path& work, std::string* error) {
        namespace fs = std::filesystem;
        const fs::path tree = work / "tree";
        std::error_code ec;
        fs::remove_all(tree, ec);
        fs::create_directories(tree / "bin", ec);
        for (const char* folder : {"res", "language"})
            if (!ec) fs::copy(client.app / folder, tree / folder, fs::copy_options::recursive, ec);
        for (const char* program : {"Kestrix", "kx-update"})
            if (!ec) fs::copy_file(client.app / "bin" / program, tree / "bin" / program, ec);
        if (ec) {
            *error = "the tree: " + ec.message();
            return std::string();
        }
        if (!SetVersion(tree, "2.0.0")) {
            *error = "no version in the string resources";
            return std::string();
        }
        const fs::path package = work / "package.tar.gz";
        const int status = ChildProcess::Run({"tar", "-C", tree.string(), "-czf", package.string(), "."}, error);
        if (status != 0) return std::string();
        fs::remove_all(tree, ec);
        std::string bytes = ReadAll(package);
        fs::remove(package, ec);
        return bytes;
    }
    // The update window once shown, the pointer off its buttons; 0 when it did not show.
    static Window Shown(ClientOnScreen& client, int timeoutMs) {
        Window w = 0;
        client.WaitUntil([&] { return (w = client.FindWindowOfRole(kWindowRole)) != 0; }, timeoutMs);
        if (w) {
            const POINT at = client.Origin(w);
            client.MoveTo(at.x + 600, at.y + 200);
        }
        return w;
    }
    // Whether the page's main button is drawn (its blue under kButtonX, kButtonY).
    static bool ButtonDrawn(ClientOnScreen& client, Window window) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(client.WindowShot(window));
        if (!shot || shot->Width() <= kButtonX || shot->Height() <= kButtonY) return false;
        const std::uint32_t p = shot->Pixels()[kButtonY * shot->Width() + kButtonX];
        const int r = (p >> 16) & 0xFF, b = p & 0xFF;
        return b > 200 && r < 120;
    }
    // Whether the client keeps the user's own picture, as the server has it, for the login window (the copy
    // the next client's login window shows; made once the picture has come after the sign-in).
    static bool OwnPictureKept(const ClientOnScreen& client, const std::string& user) {
        return ReadAll(client.Accounts() / "HeadLogo" / (user + "@localhost.png")) == TestServer::MemberPicture(user);
    }
    // The package downloaded and checked by the client.
    static bool Checked(const ClientOnScreen& client) { return client.Log().find("update package checked") != std::string::npos; }
};

}  // namespace kxtest
