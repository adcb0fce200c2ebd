#pragma once
// Enumerates the entries of a folder without exceptions. After a successful FindFile, each call of
// FindNextFile makes the next entry current (the last one arrives with a false result), so
//   if (f.FindFile(p)) { bool more; do { more = f.FindNextFile(); ...use f... } while (more); }
// visits every entry once. Not shared between threads.
#include <cstdint>
#include <memory>

#include "base/CString.h"
#include "platform/win32/Files.h"

namespace XQ {

// A file time as a C time value (seconds since 1970), going through the local calendar as the class
// library does; false when the conversion fails.
bool FileTimeToCTime(const FILETIME& time, std::int64_t& seconds);

class FileFinder {
public:
    FileFinder();
    virtual ~FileFinder();

    virtual CString GetFileName() const;
    virtual CString GetFilePath() const;
    virtual CString GetFileTitle() const;
    virtual CString GetFileURL() const;
    virtual CString GetRoot() const;
    // The C-time forms fail only without a current entry (a failed conversion gives 0 and true);
    // the FILETIME forms copy the time unconverted and fail without an entry or an output.
    virtual bool GetLastWriteTime(std::int64_t& time) const;
    virtual bool GetLastWriteTime(FILETIME* time) const;
    virtual bool GetLastAccessTime(std::int64_t& time) const;
    virtual bool GetLastAccessTime(FILETIME* time) const;
    virtual bool GetCreationTime(std::int64_t& time) const;
    virtual bool GetCreationTime(FILETIME* time) const;
    virtual bool MatchesMask(DWORD attributes) const;
    virtual bool IsDots() const;
    // A null pattern means "*.*". False (with the system's error kept) when nothing matches.
    virtual bool FindFile(const char16_t* pattern = nullptr, DWORD reserved = 0);
    virtual bool FindNextFile();
    virtual void CloseContext();

    void Close();

private:
    bool CTimeOf(FILETIME WIN32_FIND_DATAW::*field, std::int64_t& time) const;
    bool CopyTime(FILETIME WIN32_FIND_DATAW::*field, FILETIME* time) const;

    CString m_root;
    char16_t m_separator;
    std::unique_ptr<WIN32_FIND_DATAW> m_current;
    std::unique_ptr<WIN32_FIND_DATAW> m_next;
    HANDLE m_handle = nullptr;
};

}  // namespace XQ
