/*
 * Lists the entries that match a pattern, using the Win32 find calls and reading one entry ahead.
 * FindFile opens the search and puts the first match in m_next. FindNextFile moves it to m_current
 * and fetches the following one, so its result says whether more entries remain, not whether the
 * current one is valid. The getters read m_current and m_root, and have no entry to report until
 * FindNextFile has run once. Close drops both entries and the handle.
 */
#include "base/FileFinder.h"

#include <ctime>

#include "platform/win32/Thread.h"

namespace XQ {

bool FileTimeToCTime(const FILETIME& time, std::int64_t& seconds) {
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &st)) return false;
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    // A negative value makes mktime work out daylight saving for that date itself; 0 would declare
    // standard time and could move summer times by an hour.
    tm.tm_isdst = -1;
    time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    seconds = static_cast<std::int64_t>(t);
    return true;
}

FileFinder::FileFinder() : m_separator(u'/') {}

FileFinder::~FileFinder() { Close(); }

// m_root is kept, so GetRoot still answers after a Close and GetFilePath gives the bare folder.
void FileFinder::Close() {
    m_current.reset();
    m_next.reset();
    if (m_handle) CloseContext();
}

void FileFinder::CloseContext() {
    if (m_handle) FindClose(m_handle);
    m_handle = nullptr;
}

bool FileFinder::FindFile(const char16_t* pattern, DWORD) {
    Close();
    if (!pattern) pattern = u"*.*";
    // The limit leaves room for the closing zero in a MAX_PATH buffer such as `full` below.
    if (std::char_traits<char16_t>::length(pattern) >= MAX_PATH) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    m_next = std::make_unique<WIN32_FIND_DATAW>();
    HANDLE h = FindFirstFileW(pattern, m_next.get());
    if (h == INVALID_HANDLE_VALUE) {
        // Saved first because the cleanup in Close could replace the thread's last error.
        DWORD error = GetLastError();
        Close();
        SetLastError(error);
        return false;
    }
    m_handle = h;
    char16_t full[MAX_PATH];
    if (!_wfullpath(full, pattern, MAX_PATH)) {
        m_root.Empty();
        Close();
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // The drive and folder of the full path: everything up to its last separator.
    CString path(full);
    int cut = path.ReverseFind(u'/');
    m_root = cut >= 0 ? path.Left(cut + 1) : CString();
    return true;
}

bool FileFinder::FindNextFile() {
    if (!m_handle) return false;
    if (!m_current) m_current = std::make_unique<WIN32_FIND_DATAW>();
    // Swapping the pointers avoids a copy and lets the old current buffer take the next read. With
    // matches a and b, the first call makes a current and returns true, the second makes b current
    // and returns false.
    std::swap(m_current, m_next);
    return FindNextFileW(m_handle, m_next.get()) != FALSE;
}

CString FileFinder::GetFileName() const { return m_current ? CString(m_current->cFileName) : CString(); }

CString FileFinder::GetFilePath() const {
    if (m_root.IsEmpty()) return CString();
    CString path = m_root;
    char16_t last = path[path.GetLength() - 1];
    if (last != u'\\' && last != u'/') path += m_separator;
    return path + GetFileName();
}

CString FileFinder::GetFileTitle() const {
    CString name = GetFileName();
    int dot = name.ReverseFind(u'.');
    return dot >= 0 ? name.Left(dot) : name;
}

CString FileFinder::GetFileURL() const { return CString(u"file://") + GetFilePath(); }

CString FileFinder::GetRoot() const { return m_root; }

// The member pointer picks one of the entry's three times, so the getters below can share this
// body and CopyTime.
bool FileFinder::CTimeOf(FILETIME WIN32_FIND_DATAW::*field, std::int64_t& time) const {
    if (!m_current) return false;
    if (!FileTimeToCTime((*m_current).*field, time)) time = 0;
    return true;
}

bool FileFinder::CopyTime(FILETIME WIN32_FIND_DATAW::*field, FILETIME* time) const {
    if (!m_current || !time) return false;
    *time = (*m_current).*field;
    return true;
}

bool FileFinder::GetLastWriteTime(std::int64_t& t) const { return CTimeOf(&WIN32_FIND_DATAW::ftLastWriteTime, t); }
bool FileFinder::GetLastWriteTime(FILETIME* t) const { return CopyTime(&WIN32_FIND_DATAW::ftLastWriteTime, t); }
bool FileFinder::GetLastAccessTime(std::int64_t& t) const { return CTimeOf(&WIN32_FIND_DATAW::ftLastAccessTime, t); }
bool FileFinder::GetLastAccessTime(FILETIME* t) const { return CopyTime(&WIN32_FIND_DATAW::ftLastAccessTime, t); }
bool FileFinder::GetCreationTime(std::int64_t& t) const { return CTimeOf(&WIN32_FIND_DATAW::ftCreationTime, t); }
bool FileFinder::GetCreationTime(FILETIME* t) const { return CopyTime(&WIN32_FIND_DATAW::ftCreationTime, t); }

// One shared bit is enough; the entry need not have all the bits of the mask.
bool FileFinder::MatchesMask(DWORD attributes) const {
    return m_current && (m_current->dwFileAttributes & attributes) != 0;
}

bool FileFinder::IsDots() const {
    if (!m_current || !(m_current->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const char16_t* n = m_current->cFileName;
    // Each test runs only if the one before it leaves the question open, so "." and ".." match
    // while "..a" fails at its third character.
    return n[0] == u'.' && (n[1] == 0 || (n[1] == u'.' && n[2] == 0));
}

}  // namespace XQ
