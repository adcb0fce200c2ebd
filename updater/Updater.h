#pragma once
// The client's own updater (the program kx-update, beside the client in bin/): puts the tree of a
// downloaded package in place of the installation while the client that asked for it ends, and starts
// the new client. The client starts it from an argument vector (Arguments): the client's process id, the
// package, the package's SHA-256, the installation folder (the root above bin/).
//
// Run, in order; each failure stops there:
// 1. the installation is a folder with the client program bin/Kestrix, and it, its bin/ and the folder
//    around it can be written (an installation of the system is the system package manager's to update);
// 2. the process id runs that very client program (no other process is ever ended);
// 3. the package is a regular file (never reached through a link) with the given SHA-256;
// 4. it is unpacked within the archive limits into a work folder beside the installation; the new tree is
//    the archive's root or its one top folder, and holds bin/Kestrix.
//    Until here nothing has changed and the client runs on.
// 5. the client is asked to end (its end signal), waited for, then killed;
// 6. the installation's config/ goes into a tree that brings none; the two folders swap by rename, the
//    end signals held off in between, and the client's log folder (bin/log/) goes along into the tree in
//    place;
// 7. the new client starts and has to keep running for the settle time; then the old tree is removed.
// A failure from 6 on puts the old installation back and starts its client again. The work folder
// (with the old tree or the failed one) is removed in every case; the package is removed once used, and
// in every case when it lies in the client's folder of the download ("update-…"), which goes with it when
// left empty.
//
// It logs beside the client, in the client's log folder: "bin/log/kx-update.log.<local time>" (FileLog).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/ExtractLimits.h"
#include "base/CString.h"

class Updater {
public:
    // The client program below the installation folder.
    static constexpr const char* kClientProgram = "bin/Kestrix";
    // The client's log folder below the installation folder.
    static constexpr const char* kLogFolder = "bin/log";

    struct Request {
        std::uint32_t clientPid = 0;
        std::string package;
        std::string digest;        // 64 hex digits
        std::string installation;  // the root above bin/
    };

    struct Options {
        unsigned endWaitMs = 20000;  // for the client to end by itself before it is killed
        unsigned killWaitMs = 5000;
        unsigned settleMs = 5000;  // how long the new client must keep running to count as started
        SevenZip::ExtractLimits limits;
    };

    enum class Outcome : int {
        Updated = 0,
        BadArguments = 1,
        NotTheClient = 2,     // no such process, or it runs another program
        NotWritable = 3,      // nothing changed
        PackageRefused = 4,   // unreadable, a link, or another digest; nothing changed
        PackageBroken = 5,    // could not be unpacked within the limits, or holds no client; nothing changed
        ClientStayed = 6,     // the client could not be ended; nothing changed
        SwapFailed = 7,       // the old installation is back, its client started
        NewClientFailed = 8,  // the new client did not keep running: the old installation is back and started
    };

    struct Result {
        Outcome outcome = Outcome::BadArguments;
        std::uint32_t startedPid = 0;  // the client started at the end (the new one, or the old one again)
    };

    using Log = std::function<void(const std::string& line)>;

    // The argument vector the client starts the updater with (after the program itself).
    static std::vector<std::u16string> Arguments(std::uint32_t clientPid, const CString& package, const CString& digest,
                                                 const CString& installation);
    // Reads that vector; false when it is not four arguments of that form.
    static bool ParseArguments(const std::vector<std::string>& arguments, Request& request);
    // Whether the installation, its bin/ and the folder that holds it can be written by this user.
    static bool InstallationWritable(const std::string& installation);

    static Result Run(const Request& request, const Options& options, const Log& log);

    // A log that appends each line to a file of its own in the installation's log folder, named as the
    // client's logger names its files (so that its purge of old files takes it too); a line goes nowhere
    // while that folder is not there (the log never makes folders).
    static Log FileLog(const std::string& installation);
};
