/*
 * Carries the Win32 file calls over to Linux system calls: UTF-16 paths become UTF-8, errno values
 * become last-error codes, and statx results pass through FileFacts into attributes and FILETIMEs.
 * CreateFileW wraps a descriptor in a FileObject behind a handle, and the read, write, seek and
 * lock calls look that object up again and hold it while they run. Opens are admitted against a
 * process-wide table keyed by device and inode, and the object's destructor takes its record out.
 * Directory searches use the same handles but walk a list gathered by FindFirstFileW.
 */
#include "platform/win32/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/text/Encoding.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/Native.h"
#include "platform/win32/Thread.h"

namespace win32 {

// A null path becomes an empty string, so null and "" take the same failure branch in the calls
// that test for empty().
std::string NativePath(const char16_t* path) {
    return path ? encoding::Utf16ToUtf8(path) : std::string();
}

std::u16string WidePath(const std::string& path) { return encoding::Utf8ToUtf16(path); }

// `path` matters for ENOENT alone, where it tells a missing file from a missing folder; an errno
// not listed becomes ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error, const std::string& path) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: {
            auto cut = path.find_last_of('/');
            // For "/a/b/c.txt" the folder "/a/b" is looked up: if stat fails on it the path is
            // reported, else the file. A bare name, or one directly under the root, counts as a
            // missing file.
            if (cut != std::string::npos && cut > 0) {
                struct stat st;
                if (::stat(path.substr(0, cut).c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
            }
            return ERROR_FILE_NOT_FOUND;
        }
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EROFS: return ERROR_WRITE_PROTECT;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EIO: return ERROR_IO_DEVICE;
        case EAGAIN: return ERROR_LOCK_VIOLATION;
        default: return ERROR_GEN_FAILURE;
    }
}

void SetLastErrorFromErrno(int error, const std::string& path) { SetLastError(ErrorFromErrno(error, path)); }

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Joined as unsigned so the low half is not sign-extended. A high half with its top bit set gives
// a negative value, which FileTimeToSystemTime rejects.
std::int64_t FileTimeValue(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

FILETIME FileTimeOf(std::int64_t value) {
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
    t.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) >> 32);
    return t;
}

void FillFacts(const struct statx& sx, FileFacts& facts) {
    facts.isDirectory = S_ISDIR(sx.stx_mode);
    // Reflects the owner's write bit alone, not whether this process may write to the file.
    facts.readOnly = (sx.stx_mode & S_IWUSR) == 0;
    facts.size = facts.isDirectory ? 0 : sx.stx_size;
    facts.lastWrite = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    facts.lastAccess = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    // statx sets STATX_BTIME in the mask only when the file system supplied a birth time; without
    // it the field holds nothing usable, so the last write time stands in.
    facts.creation = (sx.stx_mask & STATX_BTIME) ? FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                 : facts.lastWrite;
    // Device and inode identify the file whatever name led to it, so hard links and symbolic links
    // to one file meet in the same share table entry.
    facts.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    facts.inode = sx.stx_ino;
}

}  // namespace

FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    // One second is 10,000,000 intervals of 100 ns: 1 s and 500 ns after 1970 give 10000000 + 5 on
    // top of the epoch offset. Nanoseconds below 100 are dropped.
    return FileTimeOf(seconds * 10000000LL + nanoseconds / 100 + kUnixEpochAsFileTime);
}

// On false, errno is still the one from statx, and callers read it straight away. Without
// followLinks a symbolic link is described itself, so a dangling one succeeds.
bool StatPath(const std::string& path, FileFacts& facts, bool followLinks) {
    struct statx sx;
    int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    FillFacts(sx, facts);
    return true;
}

bool StatDescriptor(int fd, FileFacts& facts) {
    struct statx sx;
    // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself, so the result
    // holds even if the name has since been moved or replaced.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    FillFacts(sx, facts);
    return true;
}

DWORD AttributesOf(const FileFacts& facts) {
    // One of the two base bits is set in either case, so the result is never 0.
    DWORD a = facts.isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (facts.readOnly) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

namespace {

// Who has a file open, with which access and sharing: the Windows share-mode check.
struct OpenRecord {
    DWORD access;
    DWORD share;
};

// Maps a file to its open records by id. Ids are not reused, so several opens with equal access
// stay separate and each removes just its own. The mutex guards both the map and the counter.
struct ShareTable {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, std::map<std::uint64_t, OpenRecord>> files;
    // Starts at 1 because AdmitOpen returns 0 for a refusal.
    std::uint64_t next = 1;
};

ShareTable& Shares() {
    static ShareTable* t = new ShareTable;  // outlives every handle
    return *t;
}

// The check runs both ways: the newcomer's access must be shared by the holder, and the holder's
// access by the newcomer. If a writer is open with FILE_SHARE_READ, a reader that itself offers
// only FILE_SHARE_READ is still refused by the last test.
bool Compatible(const OpenRecord& held, DWORD access, DWORD share) {
    if ((access & GENERIC_READ) && !(held.share & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(held.share & FILE_SHARE_WRITE)) return false;
    if ((held.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
    if ((held.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
    return true;
}

// 0 when another holder forbids the open; else the id of the new record (when `record` is set).
std::uint64_t AdmitOpen(const FileFacts& facts, DWORD access, DWORD share, bool record) {
    ShareTable& t = Shares();
    // Held over the check and the insertion together; otherwise two threads could both pass with
    // modes that exclude each other.
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.files.find({facts.device, facts.inode});
    if (it != t.files.end())
        for (const auto& held : it->second)
            if (!Compatible(held.second, access, share)) return 0;
    // A mere check leaves no record; the 1 means "admitted" and is not an id to pass to
    // ForgetOpen.
    if (!record) return 1;
    std::uint64_t id = t.next++;
    t.files[{facts.device, facts.inode}].emplace(id, OpenRecord{access, share});
    return id;
}

void ForgetOpen(dev_t device, ino_t inode, std::uint64_t id) {
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.files.find({device, inode});
    if (it == t.files.end()) return;
    it->second.erase(id);
    // Without this, an empty entry would stay behind for each file ever opened.
    if (it->second.empty()) t.files.erase(it);
}

// Owns the descriptor and the share record of one successful open. Duplicated handles refer to the
// same object, so both are released when the last reference goes, which may be a call still
// running on another thread.
class FileObject : public KernelObject {
public:
    FileObject(int fd, std::string path, const FileFacts& facts, std::uint64_t shareId)
        : fd(fd), path(std::move(path)), device(facts.device), inode(facts.inode), shareId(shareId) {}
    ~FileObject() override {
        ::close(fd);
        // After the close, so that no open that conflicts with this one is admitted while the
        // descriptor is still live.
        ForgetOpen(device, inode, shareId);
    }

    const int fd;
    const std::string path;
    const dev_t device;
    const ino_t inode;
    const std::uint64_t shareId;
    // Guards `locks`, and is held across the system call too, so the list and the kernel's locks
    // change together.
    std::mutex lockMutex;
    // Each pair is offset and byte count, not offset and end.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> locks;  // ranges locked through this object
};

// The returned reference keeps the descriptor open for the whole call, even if another thread
// closes the handle meanwhile. Null comes with the last error already set.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
    auto f = LookupHandleAs<FileObject>(h);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

// The complete result of a search, gathered when it starts; `next` is the index FindNextFileW
// hands out next.
class SearchObject : public KernelObject {
public:
    std::vector<WIN32_FIND_DATAW> entries;
    std::size_t next = 0;
};

// Only A to Z are folded, so accented and other letters must match in exact case.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Greedy matching that returns to the latest '*' on a mismatch; earlier stars need no second try,
// so there is no recursion. With "*ab" against "aab", the first 'a' matches, 'b' fails against the
// second 'a', the star takes one character more, and "ab" then fits.
bool WildcardMatch(const char16_t* p, const char16_t* s) {
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*s) {
        // The test for *p keeps an exhausted pattern from matching; a '*' is left to the next
        // branch even when the name holds a '*' at this place.
        if (*p == u'?' || (*p != u'*' && *p && AsciiLower(*p) == AsciiLower(*s))) {
            ++p;
            ++s;
        } else if (*p == u'*') {
            star = p++;
            resume = s;
        } else if (star) {
            // Lets the star swallow one more character and tries the rest of the pattern from
            // there.
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == u'*') ++p;
    // Trailing stars may match nothing, so "a*" accepts "a"; other leftover pattern characters
    // mean a mismatch.
    return *p == 0;
}

bool FillFindData(const std::string& fullPath, const std::u16string& name, WIN32_FIND_DATAW& data) {
    FileFacts facts;
    // A link is described by its target, but a dangling one falls back to the link itself, so it
    // still appears in listings. When both fail, errno is that of the second try.
    if (!StatPath(fullPath, facts, true) && !StatPath(fullPath, facts, false)) return false;
    data = WIN32_FIND_DATAW();
    data.dwFileAttributes = AttributesOf(facts);
    data.ftCreationTime = facts.creation;
    data.ftLastAccessTime = facts.lastAccess;
    data.ftLastWriteTime = facts.lastWrite;
    data.nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(facts.size & 0xFFFFFFFFu);
    // cFileName holds MAX_PATH units including the terminator, so a longer name is cut rather than
    // overrunning the array.
    std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), data.cFileName);
    data.cFileName[n] = 0;
    return true;
}

bool HasWildcard(const std::u16string& s) { return s.find_first_of(u"*?") != std::u16string::npos; }

}  // namespace

}  // namespace win32

using namespace win32;

// A marker rather than a real handle: DuplicateHandle compares against it and nothing here looks
// it up.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

// The order is open, identify, admit, and only then truncate. From the moment the FileObject
// exists it owns the descriptor, so later failures return without closing it by hand. The security
// attributes and the template handle are ignored.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE) {
    std::string native = NativePath(path);
    if (native.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int oflags = O_CLOEXEC;
    bool wantsRead = access & GENERIC_READ, wantsWrite = access & GENERIC_WRITE;
    // Access that asks for neither reading nor writing still needs a descriptor, hence O_RDONLY as
    // the fallback.
    oflags |= (wantsRead && wantsWrite) ? O_RDWR : wantsWrite ? O_WRONLY : O_RDONLY;
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    bool truncate = false;
    switch (disposition) {
        case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
        // O_TRUNC is left out on purpose; it would empty the file before the sharing check had a
        // say.
        case CREATE_ALWAYS: oflags |= O_CREAT; truncate = true; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: oflags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            // ftruncate needs a descriptor open for writing, so this combination is turned down
            // before the file is touched.
            if (!wantsWrite) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            truncate = true;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    struct stat before;
    // Has to be asked before the open, since O_CREAT does not tell whether the file was there;
    // used only for the last error of a successful call.
    bool existed = ::stat(native.c_str(), &before) == 0;
    int fd = ::open(native.c_str(), oflags, 0666);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, native);
        return INVALID_HANDLE_VALUE;
    }
    FileFacts facts;
    // Linux lets a directory be opened read-only, so directories are sorted out here, by
    // descriptor, and reported as denied.
    if (!StatDescriptor(fd, facts) || facts.isDirectory) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::uint64_t shareId = AdmitOpen(facts, access, shareMode, true);
    if (!shareId) {
        ::close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>(fd, native, facts, shareId);
    // Truncation waits for the share check, so a refused open never empties the file.
    if (truncate && ::ftruncate(fd, 0) != 0) {
        SetLastErrorFromErrno(errno, native);
        return INVALID_HANDLE_VALUE;
    }
    if (flags & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    HANDLE h = NewHandle(file);
    // Success also sets the last error: an OPEN_ALWAYS or CREATE_ALWAYS that found the file
    // returns a valid handle together with ERROR_ALREADY_EXISTS.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return h;
}

// Repeats short reads until `count` bytes have come or the file ends. Reaching the end is a
// success with a smaller count, 0 when already there; after an error `done` still tells how many
// bytes arrived.
BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, void*) {
    if (done) *done = 0;
    auto f = FileOf(h);
    if (!f) return FALSE;
    DWORD total = 0;
    auto* p = static_cast<char*>(buffer);
    while (total < count) {
        ssize_t n = ::read(f->fd, p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return TRUE;
}

// Continues after partial writes, so TRUE means all `count` bytes were accepted; on failure `done`
// holds the part written before it.
BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, void*) {
    if (done) *done = 0;
    auto f = FileOf(h);
    if (!f) return FALSE;
    DWORD total = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (total < count) {
        ssize_t n = ::write(f->fd, p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method) {
    auto f = FileOf(h);
    if (!f) return INVALID_SET_FILE_POINTER;
    // With a high half, the two join into one signed 64-bit distance and the low half counts as
    // unsigned: high 0 and low -1 move 4294967295 bytes forward. Without one, `distance` is signed
    // by itself, and -1 moves one byte back.
    std::int64_t move = distanceHigh ? static_cast<std::int64_t>((static_cast<std::uint64_t>(
                                                                      static_cast<std::uint32_t>(*distanceHigh))
                                                                  << 32) |
                                                                 static_cast<std::uint32_t>(distance))
                                     : static_cast<std::int64_t>(distance);
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Turns each method into an absolute base, so a target before the start of the file can be
    // told apart and reported as ERROR_NEGATIVE_SEEK.
    off_t base = whence == SEEK_SET ? 0 : ::lseek(f->fd, 0, whence);
    if (base < 0 || static_cast<std::int64_t>(base) + move < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    off_t pos = ::lseek(f->fd, static_cast<off_t>(base + move), SEEK_SET);
    if (pos < 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
    SetLastError(ERROR_SUCCESS);  // a low part of 0xFFFFFFFF is then told apart from a failure
    return static_cast<DWORD>(static_cast<std::uint64_t>(pos) & 0xFFFFFFFFu);
}

// Cuts or extends the file at the current position, so callers seek first; an extended part reads
// as zeros.
BOOL SetEndOfFile(HANDLE h) {
    auto f = FileOf(h);
    if (!f) return FALSE;
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    auto f = FileOf(h);
    if (!f) return FALSE;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (size) size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE h, DWORD* sizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return INVALID_FILE_SIZE;
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) >> 32);
    // INVALID_FILE_SIZE is also a possible low half of a real size; a last error of ERROR_SUCCESS
    // lets the caller tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) & 0xFFFFFFFFu);
}

BOOL FlushFileBuffers(HANDLE h) {
    auto f = FileOf(h);
    if (!f) return FALSE;
    // fsync answers EINVAL for descriptors that cannot be synchronized, such as pipes; there is
    // nothing to flush then, so it counts as success.
    if (::fsync(f->fd) != 0 && errno != EINVAL) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

namespace {
std::uint64_t Join(DWORD low, DWORD high) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// Open file description locks belong to the open file, not to the process: two separate
// CreateFileW opens in one process exclude each other, and closing some other descriptor of the
// file does not drop them. F_OFD_SETLK fails at once instead of waiting.
bool SetRangeLock(int fd, std::uint64_t offset, std::uint64_t count, short type) {
    // Zeroed in full because the OFD commands require l_pid to be 0.
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(count);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
}  // namespace

BOOL LockFile(HANDLE h, DWORD offsetLow, DWORD offsetHigh, DWORD countLow, DWORD countHigh) {
    auto f = FileOf(h);
    if (!f) return FALSE;
    std::uint64_t offset = Join(offsetLow, offsetHigh), count = Join(countLow, countHigh);
    // A length of 0 would mean "to the end of the file, however far it grows" to fcntl. The other
    // tests refuse a sum that wraps around and a range beyond the signed off_t.
    if (count == 0 || offset + count < offset || offset + count > static_cast<std::uint64_t>(INT64_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Ranges are half open: with bytes 0 to 9 held, a request at offset 10 passes since 10 < 0 +
    // 10 is false, while one at offset 9 is refused.
    std::lock_guard<std::mutex> lock(f->lockMutex);
    // Windows refuses a range that overlaps one this handle already holds; OFD locks would merge them.
    for (const auto& r : f->locks)
        if (offset < r.first + r.second && r.first < offset + count) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return FALSE;
        }
    if (!SetRangeLock(f->fd, offset, count, F_WRLCK)) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    f->locks.emplace_back(offset, count);
    return TRUE;
}

BOOL UnlockFile(HANDLE h, DWORD offsetLow, DWORD offsetHigh, DWORD countLow, DWORD countHigh) {
    auto f = FileOf(h);
    if (!f) return FALSE;
    std::uint64_t offset = Join(offsetLow, offsetHigh), count = Join(countLow, countHigh);
    std::lock_guard<std::mutex> lock(f->lockMutex);
    // Only a range locked with exactly this offset and length can be released; part of a range, or
    // two adjacent ranges at once, gives ERROR_NOT_LOCKED.
    auto it = std::find(f->locks.begin(), f->locks.end(), std::make_pair(offset, count));
    if (it == f->locks.end()) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    SetRangeLock(f->fd, offset, count, F_UNLCK);
    f->locks.erase(it);
    return TRUE;
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    auto f = FileOf(h);
    if (!f) return FALSE;
    FileFacts facts;
    if (!StatDescriptor(f->fd, facts)) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (creation) *creation = facts.creation;
    if (lastAccess) *lastAccess = facts.lastAccess;
    if (lastWrite) *lastWrite = facts.lastWrite;
    return TRUE;
}

// The new handle refers to the same object, so file position, range locks and share record are
// common to both. The requested access and inheritance are ignored.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD, BOOL,
                     DWORD options) {
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = LookupHandle(source);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = NewHandle(object);
    // Closed after the new handle exists, so the object keeps a reference throughout and the file
    // is not closed in between.
    if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
    return TRUE;
}

DWORD GetFileAttributesW(const char16_t* path) {
    std::string native = NativePath(path);
    FileFacts facts;
    if (native.empty() || !StatPath(native, facts)) {
        // An empty path never reached statx, so errno would be stale; ENOENT is put in its place.
        SetLastErrorFromErrno(native.empty() ? ENOENT : errno, native);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(facts);
}

BOOL GetFileAttributesExW(const char16_t* path, GET_FILEEX_INFO_LEVELS level, void* info) {
    if (level != GetFileExInfoStandard || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native = NativePath(path);
    FileFacts facts;
    if (native.empty() || !StatPath(native, facts)) {
        SetLastErrorFromErrno(native.empty() ? ENOENT : errno, native);
        return FALSE;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    data->dwFileAttributes = AttributesOf(facts);
    data->ftCreationTime = facts.creation;
    data->ftLastAccessTime = facts.lastAccess;
    data->ftLastWriteTime = facts.lastWrite;
    data->nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(facts.size & 0xFFFFFFFFu);
    return TRUE;
}

// Follows links, so a dangling one does not exist here. The last error is left alone.
BOOL PathFileExistsW(const char16_t* path) {
    std::string native = NativePath(path);
    struct stat st;
    return !native.empty() && ::stat(native.c_str(), &st) == 0 ? TRUE : FALSE;
}

// Returns a pointer into `path`, not a copy. A separator counts only when something follows it:
// "/a/b.txt" gives "b.txt", and "/a/b/" gives "b/".
const char16_t* PathFindFileNameW(const char16_t* path) {
    if (!path) return nullptr;
    const char16_t* name = path;
    for (const char16_t* p = path; *p; ++p)
        if ((*p == u'\\' || *p == u'/') && p[1]) name = p + 1;
    return name;
}

BOOL MoveFileW(const char16_t* from, const char16_t* to) {
    std::string a = NativePath(from), b = NativePath(to);
    if (a.empty() || b.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // RENAME_NOREPLACE makes the test for an existing target and the rename one step, so no file
    // created in between can be overwritten.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    int err = errno;
    if (err == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // A rename cannot cross file systems. Regular files are copied and then removed; other kinds
    // keep EXDEV and end as ERROR_NOT_SAME_DEVICE.
    if (err == EXDEV) {
        struct stat st;
        if (::stat(a.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // failIfExists keeps the no-replace rule for the copy as well; CopyFileW has set the
            // last error when it fails.
            if (!CopyFileW(from, to, TRUE)) return FALSE;
            if (::unlink(a.c_str()) == 0) return TRUE;
            // Saved before the new copy is removed, as that unlink may overwrite errno. The source
            // is still there, so the move is undone by dropping the copy.
            err = errno;
            ::unlink(b.c_str());
        }
    }
    SetLastErrorFromErrno(err, err == ENOENT ? a : b);
    return FALSE;
}

BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFileW(from, to);
    std::string a = NativePath(from), b = NativePath(to);
    struct stat st;
    // Checked first so that an existing directory, even an empty one, is not replaced by the
    // rename.
    if (!b.empty() && ::stat(b.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (a.empty() || b.empty() || ::rename(a.c_str(), b.c_str()) != 0) {
        SetLastErrorFromErrno(a.empty() || b.empty() ? ENOENT : errno, a);
        return FALSE;
    }
    return TRUE;
}

namespace {

// Moves up to `want` bytes from `in` to `out`: in the kernel while it can (`inKernel` turns false for
// good when the file systems do not allow it), else through `buffer`. The count moved; 0 at the end;
// -1 with errno on failure.
ssize_t CopyStep(int in, int out, std::size_t want, bool& inKernel, std::unique_ptr<char[]>& buffer) {
    if (inKernel) {
        for (;;) {
            // Null offsets make the kernel advance both file positions, so if a later step has to
            // fall back, read and write carry on exactly where this stopped.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            // These errors mean the kernel cannot copy between this pair of files; others, such as
            // a full disk, are real failures that a fallback would only meet again.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
                return -1;
            break;
        }
        inKernel = false;
    }
    constexpr std::size_t kBuffer = 1u << 20;
    // Allocated on the first fallback and kept by the caller for later steps, so copies done in
    // the kernel never pay for it.
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    ssize_t n;
    do n = ::read(in, buffer.get(), std::min(want, kBuffer));
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    // A write may take fewer bytes than offered; all that was read must go out before returning,
    // since the source position has already moved on.
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buffer.get() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return -1;
        done += w;
    }
    return n;
}

}  // namespace

BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL failIfExists) {
    return CopyFileExW(from, to, CopyProgress(), failIfExists);
}

// Copies in steps and calls `progress` after each with the bytes so far and the total; returning
// false stops the copy with ERROR_REQUEST_ABORTED. A copy that fails or is stopped removes its
// target, so no partial file remains.
BOOL CopyFileExW(const char16_t* from, const char16_t* to, const CopyProgress& progress, BOOL failIfExists) {
    std::string a = NativePath(from), b = NativePath(to);
    int in = a.empty() ? -1 : ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetLastErrorFromErrno(a.empty() ? ENOENT : errno, a);
        return FALSE;
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Takes the source's permission bits, which the umask still narrows. O_EXCL makes the open
    // itself fail on an existing target.
    int out = b.empty() ? -1
                        : ::open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC),
                                 st.st_mode & 0777);
    if (out < 0) {
        int err = b.empty() ? ENOENT : errno;
        ::close(in);
        SetLastErrorFromErrno(err, b);
        return FALSE;
    }
    // Only a regular file has a size that foretells the byte count; for others the total passed to
    // `progress` is simply what has been copied.
    const std::uint64_t total = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint64_t copied = 0;
    bool inKernel = S_ISREG(st.st_mode);
    std::unique_ptr<char[]> buffer;
    int err = 0;
    bool stopped = false;
    for (;;) {
        const ssize_t n = CopyStep(in, out, kCopyStepBytes, inKernel, buffer);
        if (n < 0) err = errno;
        if (n <= 0) break;
        copied += static_cast<std::uint64_t>(n);
        // The maximum keeps the total from falling below the count when the source grows during
        // the copy.
        if (progress && !progress(copied, std::max(total, copied))) {
            stopped = true;
            break;
        }
    }
    ::close(in);
    // The times are set after the last write, which would otherwise move the modification time to
    // now.
    if (!err && !stopped) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    // Some file systems report a failed write only at close, so its result counts; an earlier
    // error is kept as the cause.
    if (::close(out) != 0 && !err) err = errno;
    if (err || stopped) {
        ::unlink(b.c_str());
        if (stopped)
            SetLastError(ERROR_REQUEST_ABORTED);
        else
            SetLastErrorFromErrno(err, b);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(const char16_t* path) {
    std::string native = NativePath(path);
    struct stat st;
    // lstat looks at the link itself, so a symbolic link to a directory can be deleted while a
    // real directory is refused.
    if (!native.empty() && ::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (native.empty() || ::unlink(native.c_str()) != 0) {
        SetLastErrorFromErrno(native.empty() ? ENOENT : errno, native);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(const char16_t* path, SECURITY_ATTRIBUTES*) {
    std::string native = NativePath(path);
    if (native.empty() || ::mkdir(native.c_str(), 0777) != 0) {
        int err = native.empty() ? ENOENT : errno;
        // ErrorFromErrno would give ERROR_FILE_EXISTS for EEXIST; directory creation reports
        // ERROR_ALREADY_EXISTS instead.
        SetLastError(err == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(err, native));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(const char16_t* path) {
    std::string native = NativePath(path);
    if (native.empty() || ::rmdir(native.c_str()) != 0) {
        SetLastErrorFromErrno(native.empty() ? ENOENT : errno, native);
        return FALSE;
    }
    return TRUE;
}

// Collects all matches up front and returns the first, so FindNextFileW is not affected by entries
// added or removed later.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
    std::u16string p = pattern ? pattern : u"";
    if (p.empty() || !data) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto cut = p.find_last_of(u'/');
    std::u16string folder = cut == std::u16string::npos ? u"." : cut == 0 ? u"/" : p.substr(0, cut);
    std::u16string mask = cut == std::u16string::npos ? p : p.substr(cut + 1);
    auto search = std::make_shared<SearchObject>();
    if (mask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string nativeFolder = NativePath(folder.c_str());
    // A plain name needs no directory scan; the entry carries the name as the caller spelled it.
    if (!HasWildcard(mask)) {
        WIN32_FIND_DATAW one;
        std::string full = NativePath(p.c_str());
        if (!FillFindData(full, mask, one)) {
            SetLastErrorFromErrno(errno, full);
            return INVALID_HANDLE_VALUE;
        }
        search->entries.push_back(one);
    } else {
        DIR* dir = ::opendir(nativeFolder.c_str());
        if (!dir) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // "*.*" stands for every name on Windows, but WildcardMatch would insist on a dot and miss
        // a name like "Makefile".
        bool all = mask == u"*" || mask == u"*.*";
        std::vector<std::u16string> names;
        while (dirent* e = ::readdir(dir)) {
            std::u16string name = WidePath(e->d_name);
            if (all || WildcardMatch(mask.c_str(), name.c_str())) names.push_back(std::move(name));
        }
        ::closedir(dir);
        // readdir gives no fixed order; sorting by UTF-16 code unit makes repeated searches return
        // names alike.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            WIN32_FIND_DATAW entry;
            // A file that vanished since readdir is left out instead of failing the search.
            if (FillFindData(nativeFolder + "/" + NativePath(name.c_str()), name, entry))
                search->entries.push_back(entry);
        }
        if (search->entries.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    *data = search->entries[0];
    // Entry 0 has just been handed out.
    search->next = 1;
    return NewHandle(search);
}

BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
    auto search = LookupHandleAs<SearchObject>(h);
    if (!search || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = search->entries[search->next++];
    return TRUE;
}

// Checks the kind of object first, so a file handle passed by mistake is refused and stays open.
BOOL FindClose(HANDLE h) {
    if (!LookupHandleAs<SearchObject>(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(h);
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local) return FALSE;
    std::int64_t v = FileTimeValue(*utc);
    // The zone offset is the one in force at the given moment, so a summer date gets summer time
    // even in winter. An offset of 3600 s adds 36,000,000,000 intervals.
    time_t seconds = static_cast<time_t>((v - kUnixEpochAsFileTime) / 10000000LL);
    struct tm tm;
    if (!::localtime_r(&seconds, &tm)) return FALSE;
    *local = FileTimeOf(v + static_cast<std::int64_t>(tm.tm_gmtoff) * 10000000LL);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* system) {
    if (!time || !system) return FALSE;
    std::int64_t v = FileTimeValue(*time);
    if (v < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t rel = v - kUnixEpochAsFileTime;
    // Rounds down for times before 1970 so the remainder is not negative: rel = -1 gives second -1
    // and rest 9999999, which is 23:59:59.999 on the last day of 1969.
    std::int64_t seconds = rel >= 0 ? rel / 10000000LL : -((-rel + 9999999) / 10000000LL);
    std::int64_t rest = rel - seconds * 10000000LL;
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    if (!::gmtime_r(&t, &tm)) return FALSE;
    system->wYear = static_cast<WORD>(tm.tm_year + 1900);
    system->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    system->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    system->wDay = static_cast<WORD>(tm.tm_mday);
    system->wHour = static_cast<WORD>(tm.tm_hour);
    system->wMinute = static_cast<WORD>(tm.tm_min);
    system->wSecond = static_cast<WORD>(tm.tm_sec);
    system->wMilliseconds = static_cast<WORD>(rest / 10000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* system, FILETIME* time) {
    if (!system || !time || system->wMonth < 1 || system->wMonth > 12 || system->wDay < 1 || system->wDay > 31 ||
        system->wHour > 23 || system->wMinute > 59 || system->wSecond > 59 || system->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct tm tm = {};
    tm.tm_year = system->wYear - 1900;
    tm.tm_mon = system->wMonth - 1;
    tm.tm_mday = system->wDay;
    tm.tm_hour = system->wHour;
    tm.tm_min = system->wMinute;
    tm.tm_sec = system->wSecond;
    // timegm reads the fields as UTC, so the result does not depend on the time zone; wDayOfWeek
    // is not used.
    time_t seconds = ::timegm(&tm);
    *time = FileTimeFromUnix(seconds, static_cast<std::int64_t>(system->wMilliseconds) * 1000000LL);
    return TRUE;
}

// Null or empty input means the current directory. `size` counts UTF-16 units including the
// terminator, and null is returned when the result does not fit.
char16_t* _wfullpath(char16_t* absolute, const char16_t* relative, std::size_t size) {
    std::u16string in = relative && *relative ? relative : u".";
    if (in[0] != u'/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return nullptr;
        in = WidePath(cwd) + u"/" + in;
    }
    // Resolve "." and ".." by text, as the C run-time does (the path need not exist).
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    // Empty parts from doubled slashes vanish and ".." at the root is dropped: "/a//./b/../c"
    // becomes "/a/c", and "/../x" becomes "/x". The final start = size + 1 ends the loop.
    while (start <= in.size()) {
        auto end = in.find(u'/', start);
        if (end == std::u16string::npos) end = in.size();
        std::u16string part = in.substr(start, end - start);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::u16string out;
    for (const auto& part : parts) out += u"/" + part;
    // Nothing left means the root itself; otherwise a trailing slash in the input is kept in the
    // result.
    if (out.empty() || (in.size() > 1 && in.back() == u'/')) out += u"/";
    if (!absolute || out.size() + 1 > size) return nullptr;
    std::copy(out.begin(), out.end(), absolute);
    absolute[out.size()] = 0;
    return absolute;
}

// Returns errno values and leaves the Win32 last error unset; `stream` is null after a failure.
int _wfopen_s(FILE** stream, const char16_t* path, const char16_t* mode) {
    if (!stream) return EINVAL;
    *stream = nullptr;
    std::string native = NativePath(path);
    if (native.empty() || !mode || !*mode) return EINVAL;
    char first = static_cast<char>(mode[0]);
    if (first != 'r' && first != 'w' && first != 'a') return EINVAL;
    bool plus = false;
    for (const char16_t* m = mode + 1; *m; ++m)
        if (*m == u'+') plus = true;
    DWORD access = plus ? (GENERIC_READ | GENERIC_WRITE) : first == 'r' ? GENERIC_READ : GENERIC_WRITE;
    FileFacts facts;
    // Checked before fopen because mode "w" empties the file. The stream has no FileObject to
    // remove a record later, so it is tested against open handles but not entered in the table.
    if (StatPath(native, facts)) {
        if (facts.isDirectory) return EACCES;
        if (!AdmitOpen(facts, access, FILE_SHARE_READ | FILE_SHARE_WRITE, false)) return EACCES;
    }
    // Rebuilds the mode from its first letter and '+', adding 'e' for close-on-exec: "rb+" becomes
    // "r+e" and "wb" becomes "we". The 'b' makes no difference on Linux.
    char cmode[4] = {first, plus ? '+' : 'e', plus ? 'e' : '\0', '\0'};
    FILE* f = ::fopen(native.c_str(), cmode);
    if (!f) return errno;
    *stream = f;
    return 0;
}
