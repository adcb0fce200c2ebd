#pragma once
// Sends the process-wide log to a fresh folder while it lives; Text() writes what is queued and returns
// everything logged so far (ANSI bytes). The logger is retired again when the capture goes.
#include <filesystem>
#include <string>

#include "base/Logger.h"
#include "tests/support/TempDir.h"

class LogCapture {
public:
    LogCapture() {
        Logger::Destroy();
        Logger::Instance()->SetLogFile(m_dir / "", "kestrix.log");
    }
    ~LogCapture() { Logger::Destroy(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() {
        Logger::Destroy();
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
            text += TempDir::Read(entry.path().string());
        return text;
    }

private:
    TempDir m_dir;
};
