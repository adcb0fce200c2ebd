/*
 * Wraps one Win32 file handle together with the path it was opened by. Open has to succeed before
 * reading, writing, seeking or locking can work; Close and Abort put the handle back to kClosed,
 * the value that the destructor, Flush, Duplicate and GetStatus test for. Reads, writes and seeks
 * share the position the system keeps for the open file, so Seek and SetLength decide where the
 * next Read or Write begins.
 */
#include "base/WinFile.h"

#include <algorithm>

#include "base/FileFinder.h"
#include "platform/win32/Thread.h"

namespace XQ {

const HANDLE WinFile::kClosed = INVALID_HANDLE_VALUE;

WinFile::~WinFile() {
    // Only an owned handle is closed here: Open sets m_owned, and Duplicate passes the flag on to
    // the copy.
    if (m_handle != kClosed && m_owned) CloseHandle(m_handle);
}

bool WinFile::Open(const char16_t* path, unsigned flags) {
    Close();
    // Stored before the file is opened, so after a failed Open the path is still there for
    // GetFilePath and GetStatus.
    m_path = path ? CString(path) : CString();
    DWORD access = 0;
    switch (flags & 3) {
        case modeRead: access = GENERIC_READ; break;
        case modeWrite: access = GENERIC_WRITE; break;
        case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
        default: break;  // no access rights
    }
    DWORD share = 0;
    switch (flags & 0x70) {
        case shareDenyWrite: share = FILE_SHARE_READ; break;
        case shareDenyRead: share = FILE_SHARE_WRITE; break;
        case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
        default: break;  // exclusive and compatible
    }
    SECURITY_ATTRIBUTES security;
    security.bInheritHandle = (flags & modeNoInherit) ? FALSE : TRUE;
    // modeNoTruncate counts only together with modeCreate: both keep the content of an existing
    // file or make a new one, modeCreate alone empties it, and without modeCreate a missing file
    // is an error.
    DWORD disposition = (flags & modeCreate) ? ((flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS) : OPEN_EXISTING;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & osNoBuffer) attributes |= FILE_FLAG_NO_BUFFERING;
    if (flags & osWriteThrough) attributes |= FILE_FLAG_WRITE_THROUGH;
    if (flags & osRandomAccess) attributes |= FILE_FLAG_RANDOM_ACCESS;
    if (flags & osSequentialScan) attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE h = CreateFileW(path, access, share, &security, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_handle = h;
    m_owned = true;
    return true;
}

bool WinFile::GetPosition(std::uint64_t& position) const {
    LONG high = 0;
    DWORD low = SetFilePointer(m_handle, 0, &high, FILE_CURRENT);
    // 0xFFFFFFFF is also a valid low half, as at position 4294967295, so the last error has to
    // tell it from a failure.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return false;
    position = (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
    return true;
}

CString WinFile::GetFileName() const { return CString(PathFindFileNameW(m_path.GetString())); }

CString WinFile::GetFilePath() const { return m_path; }

std::unique_ptr<WinFile> WinFile::Duplicate() const {
    HANDLE copy = nullptr;
    if (m_handle == kClosed ||
        !DuplicateHandle(GetCurrentProcess(), m_handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    auto file = std::make_unique<WinFile>();
    file->m_handle = copy;
    file->m_owned = m_owned;
    file->m_path = m_path;
    return file;
}

std::uint64_t WinFile::Seek(std::int64_t distance, unsigned origin) {
    // The sign runs through both halves: a distance of -1 is passed as high -1 and low 0xFFFFFFFF.
    LONG high = static_cast<LONG>(static_cast<std::uint64_t>(distance) >> 32);
    DWORD low = SetFilePointer(m_handle, static_cast<LONG>(distance & 0xFFFFFFFF), &high, origin);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return 0;
    return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

bool WinFile::SetLength(std::uint64_t length) {
    std::uint64_t here = Seek(static_cast<std::int64_t>(length), begin);
    if (here != length) return false;
    // The file ends where the position is, hence the seek first; afterwards the position stays at
    // the new end.
    return SetEndOfFile(m_handle) != FALSE;
}

bool WinFile::GetLength(std::uint64_t& length) const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_handle, &size)) {
        length = 0;
        return false;
    }
    length = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool WinFile::Read(void* buffer, unsigned count, unsigned& done) {
    done = 0;
    if (count == 0) return false;
    DWORD n = 0;
    // At the end of the file the system call succeeds without bytes, so the result is true with
    // `done` 0; a reading loop has to stop on `done`, not on the result.
    bool ok = ReadFile(m_handle, buffer, count, &n, nullptr) != FALSE;
    done = n;
    return ok;
}

bool WinFile::Write(const void* buffer, unsigned count) {
    if (count == 0) return true;
    DWORD n = 0;
    return WriteFile(m_handle, buffer, count, &n, nullptr) && n == count;
}

bool WinFile::LockRange(std::uint64_t position, std::uint64_t count) {
    return LockFile(m_handle, static_cast<DWORD>(position), static_cast<DWORD>(position >> 32),
                    static_cast<DWORD>(count), static_cast<DWORD>(count >> 32)) != FALSE;
}

bool WinFile::UnlockRange(std::uint64_t position, std::uint64_t count) {
    return UnlockFile(m_handle, static_cast<DWORD>(position), static_cast<DWORD>(position >> 32),
                      static_cast<DWORD>(count), static_cast<DWORD>(count >> 32)) != FALSE;
}

void WinFile::Abort() {
    if (m_handle != kClosed) CloseHandle(m_handle);
    m_handle = kClosed;
    m_path.Empty();
}

bool WinFile::Flush() { return m_handle != kClosed && FlushFileBuffers(m_handle); }

void WinFile::Close() {
    if (m_handle != kClosed) CloseHandle(m_handle);
    m_handle = kClosed;
    m_owned = false;
    m_path.Empty();
}

unsigned WinFile::GetBufferPtr(unsigned, unsigned, void**, void**) { return 0; }

bool WinFile::GetStatus(FileStatus& status) const {
    status = FileStatus();
    // One place is kept for the terminator, which the reset above has already zeroed: with
    // MAX_PATH 260, at most 259 characters are copied.
    int n = std::min(m_path.GetLength(), static_cast<int>(MAX_PATH) - 1);
    std::copy(m_path.GetString(), m_path.GetString() + n, status.fullName);
    if (m_handle == kClosed) return true;
    FILETIME created, accessed, written;
    LARGE_INTEGER size;
    if (!GetFileTime(m_handle, &created, &accessed, &written) || !GetFileSizeEx(m_handle, &size)) return false;
    status.size = static_cast<std::uint64_t>(size.QuadPart);
    // Attributes are looked up by path and become 0 when that fails, while size and times come
    // from the handle.
    DWORD attributes = m_path.IsEmpty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(m_path.GetString());
    status.attributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
    if (!FileTimeToCTime(written, status.lastWriteTime)) status.lastWriteTime = 0;
    if (!FileTimeToCTime(accessed, status.lastAccessTime)) status.lastAccessTime = 0;
    if (!FileTimeToCTime(created, status.creationTime)) status.creationTime = 0;
    // A creation or access time that could not be converted borrows the last write time, so this
    // must follow all three conversions.
    if (status.creationTime == 0) status.creationTime = status.lastWriteTime;
    if (status.lastAccessTime == 0) status.lastAccessTime = status.lastWriteTime;
    return true;
}

}  // namespace XQ
