/*
 * Moves bytes between the engine and POSIX descriptors or memory blocks, turning errno into
 * HRESULT codes at that edge. Both writers charge an optional shared budget before they store
 * anything, so the total across streams is bounded. A new file takes several steps: its folder is
 * opened, a temporary file is created there, the caller writes through the returned descriptor,
 * and a rename puts the file in place. The folder stays open as a descriptor in between, so
 * creation, rename and removal act on the same folder even if its path changes meanwhile.
 */
#include "archive/intl/FileStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/Format.h"
#include "base/StringHelper.h"

namespace SevenZip::intl {
namespace {

// Must run straight after the failing call, before anything else can change errno.
HRESULT LastError() { return HResultFromErrno(errno); }

// Origins 0, 1 and 2 index the table as start, current position and end; a larger one is refused
// before the lookup.
HRESULT SeekDescriptor(int fd, std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin > 2) return E_INVALIDARG;
    off_t pos = ::lseek(fd, static_cast<off_t>(offset), kWhence[origin]);
    if (pos < 0) return LastError();
    if (newPosition) *newPosition = static_cast<std::uint64_t>(pos);
    return S_OK;
}

}  // namespace

std::string NativePath(const CString& path) { return StringHelper::CStringToUtf8(path); }

ComPtr<InStreamWrapper> InStreamWrapper::OpenFile(const CString& path) {
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISREG(st.st_mode) ? errno : EISDIR;
        ::close(fd);
        // Restored because close may change errno, which the caller reads to learn the reason.
        errno = err;
        return {};
    }
    return ComPtr<InStreamWrapper>(new InStreamWrapper(fd));
}

InStreamWrapper::~InStreamWrapper() { ::close(m_fd); }

HRESULT InStreamWrapper::Read(void* data, std::uint32_t size, std::uint32_t* processedSize) {
    if (processedSize) *processedSize = 0;
    ssize_t n;
    // A signal can interrupt the call before any data has moved, so it is repeated. A count of 0
    // with S_OK means end of file, and a short count is no error.
    do {
        n = ::read(m_fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return LastError();
    if (processedSize) *processedSize = static_cast<std::uint32_t>(n);
    return S_OK;
}

HRESULT InStreamWrapper::Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) {
    return SeekDescriptor(m_fd, offset, seekOrigin, newPosition);
}

HRESULT InStreamWrapper::GetSize(std::uint64_t* size) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return LastError();
    *size = static_cast<std::uint64_t>(st.st_size);
    return S_OK;
}

// Refusal is sticky: with 10 bytes left, Take(12) fails and a following Take(3) fails too, though
// it would fit. A refused request leaves m_left as it was.
bool OutputBudget::Take(std::uint64_t bytes) {
    if (m_exceeded || bytes > m_left) {
        m_exceeded = true;
        return false;
    }
    m_left -= bytes;
    return true;
}

HRESULT OutStreamWrapper::Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) {
    if (processedSize) *processedSize = 0;
    if (m_fd < 0) return E_FAIL;
    // The full size is charged up front and is not given back if the write below fails.
    if (m_budget && !m_budget->Take(size)) return kBudgetExceeded;
    auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t done = 0;
    // One call may accept only part of the buffer, so the loop resumes at the first unwritten
    // byte.
    while (done < size) {
        ssize_t n = ::write(m_fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (processedSize) *processedSize = done;
            return LastError();
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (processedSize) *processedSize = done;
    return S_OK;
}

HRESULT OutStreamWrapper::Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) {
    if (m_fd < 0) return E_FAIL;
    return SeekDescriptor(m_fd, offset, seekOrigin, newPosition);
}

HRESULT OutStreamWrapper::SetSize(std::uint64_t newSize) {
    if (m_fd < 0) return E_FAIL;
    return ::ftruncate(m_fd, static_cast<off_t>(newSize)) == 0 ? S_OK : LastError();
}

bool OutStreamWrapper::Close() {
    if (m_fd < 0) return true;
    bool ok = ::close(m_fd) == 0;
    // Cleared even when close fails, so the destructor cannot close a number that may by then
    // belong to another file.
    m_fd = -1;
    return ok;
}

HRESULT MemInStream::Read(void* data, std::uint32_t size, std::uint32_t* processedSize) {
    // Seek may leave the position past the end; the remainder then counts as 0 instead of wrapping
    // around, and the read reports 0 bytes.
    std::uint64_t left = m_pos < m_size ? m_size - m_pos : 0;
    auto n = static_cast<std::uint32_t>(left < size ? left : size);
    if (n) std::memcpy(data, m_data + m_pos, n);
    m_pos += n;
    if (processedSize) *processedSize = n;
    return S_OK;
}

// With a size of 10, origin 2 and offset -4 give position 6. A target before the start is refused
// and the position stays put.
HRESULT MemInStream::Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) {
    std::int64_t base;
    switch (seekOrigin) {
        case 0: base = 0; break;
        case 1: base = static_cast<std::int64_t>(m_pos); break;
        case 2: base = static_cast<std::int64_t>(m_size); break;
        default: return E_INVALIDARG;
    }
    if (base + offset < 0) return E_INVALIDARG;
    m_pos = static_cast<std::uint64_t>(base + offset);
    if (newPosition) *newPosition = m_pos;
    return S_OK;
}

HRESULT MemInStream::GetSize(std::uint64_t* size) {
    *size = m_size;
    return S_OK;
}

HRESULT COutMemStream::Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) {
    if (processedSize) *processedSize = 0;
    if (size == 0) return S_OK;
    if (!data) return E_INVALIDARG;
    if (m_budget && !m_budget->Take(size)) return kBudgetExceeded;
    auto* p = static_cast<const std::uint8_t*>(data);
    // Turns an allocation failure into a result code; processedSize is still 0 then.
    try {
        m_out.insert(m_out.end(), p, p + size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (processedSize) *processedSize = size;
    return S_OK;
}

// Walks down one component at a time, holding only the current folder's descriptor. For "a/b" it
// makes and opens "a", then "b" relative to it, closing each parent on the way. A failure sets fd
// to -1, which ends the loop.
int OpenFolderBelow(const std::string& destination, const std::string& relative) {
    if (!destination.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(destination, ec);
    }
    int fd = ::open(destination.empty() ? "." : destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (fd >= 0 && start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        start = end + 1;
        // Doubled, leading or trailing slashes give empty parts.
        if (part.empty()) continue;
        int next = -1;
        // An existing entry is fine here; openat then fails unless it is a real folder.
        if (::mkdirat(fd, part.c_str(), 0777) == 0 || errno == EEXIST)
            next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

// Splits at the last slash: "out/a.bin" gives "out" and "a.bin", "/a.bin" gives "/" and "a.bin",
// and a bare "a.bin" uses the current folder.
int PendingFile::Create(const std::string& target, mode_t mode) {
    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int fd = CreateIn(dir, target.substr(slash == std::string::npos ? 0 : slash + 1), mode);
    int err = errno;
    ::close(dir);
    errno = err;
    return fd;
}

int PendingFile::CreateIn(int folder, const std::string& name, mode_t mode) {
    Discard();
    static std::atomic<std::uint64_t> counter{
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    // A private duplicate, so the caller may close its own descriptor before Commit or Discard.
    int dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The step is odd, so the shared counter runs through all 64-bit values before repeating;
        // mixing in the process id helps keep processes apart.
        std::uint64_t n = counter.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(::getpid());
        std::string temp = FormatA(".kx-%016I64x.part", n);
        int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_folder = dir;
            m_name = name;
            m_temp = temp;
            return fd;
        }
        // Only a name collision is worth another try.
        if (errno != EEXIST) break;
    }
    int err = errno;
    ::close(dir);
    errno = err;
    return -1;
}

bool PendingFile::Commit() {
    if (m_temp.empty()) return false;
    if (::renameat(m_folder, m_temp.c_str(), m_folder, m_name.c_str()) != 0) {
        Discard();
        return false;
    }
    // The temporary name no longer exists after the rename; clearing it leaves Discard just the
    // folder to close.
    m_temp.clear();
    Discard();
    return true;
}

void PendingFile::Discard() {
    if (!m_temp.empty()) ::unlinkat(m_folder, m_temp.c_str(), 0);
    m_temp.clear();
    if (m_folder >= 0) ::close(m_folder);
    m_folder = -1;
}

}  // namespace SevenZip::intl
