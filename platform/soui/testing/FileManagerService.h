#pragma once
// For tests that show files in the desktop's file manager: "org.freedesktop.FileManager1" on the session
// bus at `busAddress`, served from a thread of its own, keeping the URIs each ShowItems call named.
#include <memory>
#include <string>
#include <vector>

namespace SOUI {

class FileManagerService {
public:
    explicit FileManagerService(const std::string& busAddress);
    ~FileManagerService();
    FileManagerService(const FileManagerService&) = delete;
    FileManagerService& operator=(const FileManagerService&) = delete;

    // True once it holds its name on the bus.
    bool Ok() const { return m_ok; }
    // One list of URIs per ShowItems call, in the order called.
    std::vector<std::vector<std::string>> Shown() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    bool m_ok = false;
};

}  // namespace SOUI
