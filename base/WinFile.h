#pragma once
// A raw file handle, without exceptions: every failure is a false, 0 or null result. Not shared
// between threads.
#include <cstdint>
#include <memory>

#include "base/CString.h"
#include "base/FileOpenFlags.h"
#include "platform/win32/Files.h"

namespace XQ {

struct FileStatus {
    std::int64_t creationTime = 0;  // C time values, local calendar
    std::int64_t lastWriteTime = 0;
    std::int64_t lastAccessTime = 0;
    std::uint64_t size = 0;
    DWORD attributes = 0;
    char16_t fullName[MAX_PATH] = {};
};

class WinFile {
public:
    WinFile() = default;
    virtual bool GetPosition(std::uint64_t& position) const;
    virtual CString GetFileName() const;
    virtual CString GetFilePath() const;
    virtual bool Open(const char16_t* path, unsigned flags);
    // Another object on the same open file (same position); null when duplicating fails.
    virtual std::unique_ptr<WinFile> Duplicate() const;
    // The new position; 0 when the seek fails.
    virtual std::uint64_t Seek(std::int64_t distance, unsigned origin);
    virtual bool SetLength(std::uint64_t length);
    virtual bool GetLength(std::uint64_t& length) const;
    // False for a zero count.
    virtual bool Read(void* buffer, unsigned count, unsigned& done);
    // True for a zero count; otherwise only when every byte was written.
    virtual bool Write(const void* buffer, unsigned count);
    virtual bool LockRange(std::uint64_t position, std::uint64_t count);
    virtual bool UnlockRange(std::uint64_t position, std::uint64_t count);
    virtual void Abort();
    virtual bool Flush();
    virtual void Close();
    virtual ~WinFile();
    // No direct buffer access: always 0.
    virtual unsigned GetBufferPtr(unsigned command, unsigned count, void** start, void** max);

    // With no open handle only the name is filled (and the result is true).
    bool GetStatus(FileStatus& status) const;

    static const HANDLE kClosed;

private:
    HANDLE m_handle = kClosed;
    bool m_owned = false;
    CString m_path;
};

}  // namespace XQ
