// kx-update <client process id> <package> <package SHA-256> <installation folder>
// The client's updater (updater/Updater.h). What it does goes to its standard error and to its file in
// the client's log folder (Updater::FileLog), a line each. Exit status: Updater::Outcome.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archive/ArchiveHelper.h"
#include "base/IniSettings.h"
#include "base/InputLimits.h"
#include "base/StringHelper.h"
#include "updater/Updater.h"

namespace {

Updater::Log g_fileLog;  // once the installation is known

void Log(const std::string& line) {
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime_r(&now, &local));
    const std::string text = std::string(stamp) + " kx-update: " + line;
    std::fprintf(stderr, "%s\n", text.c_str());
    if (g_fileLog) g_fileLog(text);
}

void IgnorePipe(int) {}

}  // namespace

int main(int argc, char** argv) {
    // nothing of the client that started it stays open here (its account lock, its log, its sockets):
    // the client it ends lets go of them, and the client it starts finds them free
    ::close_range(3, ~0U, 0);
    // the client's standard error may close with it: a write then fails instead of ending the updater
    // (a handler, not SIG_IGN, so that the client started later gets the default back)
    ::signal(SIGPIPE, &IgnorePipe);
    Updater::Request request;
    if (!Updater::ParseArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), request)) {
        std::fprintf(stderr, "usage: kx-update <client process id> <package> <package SHA-256> <installation folder>\n");
        return static_cast<int>(Updater::Outcome::BadArguments);
    }
    g_fileLog = Updater::FileLog(request.installation);
    // the archive limits the installation's application file sets
    IniSettings app(StringHelper::Utf8ToCString((request.installation + "/config/AppConfig.ini").c_str()));
    SetInputLimits(ReadInputLimits(app));
    ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath);
    Updater::Options options;
    options.limits = SevenZip::ExtractLimits();
    Log("updating " + request.installation + " for process " + std::to_string(request.clientPid));
    const Updater::Result result = Updater::Run(request, options, &Log);
    Log("done: " + std::to_string(static_cast<int>(result.outcome)));
    ArchiveHelper::Free();
    return static_cast<int>(result.outcome);
}
