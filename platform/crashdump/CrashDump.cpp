/*
 * Writes a text dump of the process when a fatal signal arrives, then lets the signal take its
 * course. The one installed ExceptionHandler claims g_handler, keeps the earlier signal actions in
 * g_previous and points the signals at OnSignal; its destructor puts them back. OnSignal lets one
 * thread in through g_crashing and calls HandleSignal, which writes the dump and tells the
 * callback how it went. This path works with system calls and stack buffers, because a crash may
 * have left the heap or a lock half changed. Alternate stacks belong to single threads, so further
 * threads call PrepareThread for their own.
 */
#include "platform/crashdump/CrashDump.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace crashdump {
namespace {

// The constructor and the destructor both loop over this list, so a signal added here is saved,
// caught and put back.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr std::size_t kStackBytes = 32 * 1024;

std::atomic<ExceptionHandler*> g_handler{nullptr};
std::atomic<int> g_crashing{0};
// Indexed by signal number, not by position in kSignals.
struct sigaction g_previous[NSIG];

// Text output without the C library's buffers or locks.
class Writer {
public:
    explicit Writer(int fd) : m_fd(fd) {}
    bool ok() const { return m_ok; }
    // Continues after short writes and interruptions. After a failure m_ok stays false and later
    // output is dropped, so one ok() at the end answers for everything written.
    void Raw(const void* data, std::size_t n) {
        const char* p = static_cast<const char*>(data);
        while (n > 0 && m_ok) {
            ssize_t w = ::write(m_fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                m_ok = false;
                return;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    Writer& Text(const char* s) {
        Raw(s, std::strlen(s));
        return *this;
    }
    Writer& Dec(std::int64_t v) {
        char buf[24];
        int i = sizeof buf;
        bool negative = v < 0;
        // Negating in unsigned arithmetic keeps the smallest int64 from overflowing. Digits fill
        // the buffer from its end: -11 puts '1', '1' and '-' at 23, 22 and 21, and three bytes are
        // written from 21.
        std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do buf[--i] = static_cast<char>('0' + u % 10);
        while ((u /= 10) != 0);
        if (negative) buf[--i] = '-';
        Raw(buf + i, sizeof buf - static_cast<std::size_t>(i));
        return *this;
    }
    Writer& Hex(std::uint64_t v) {
        char buf[18] = {'0', 'x'};
        // Fixed width with leading zeros: 0x1f gives 0x000000000000001f. The 18 characters have no
        // terminating zero, so they go out through Raw.
        for (int i = 0; i < 16; ++i) buf[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 15];
        Raw(buf, sizeof buf);
        return *this;
    }

private:
    int m_fd;
    bool m_ok = true;
};

// Copies memory that may not be readable: the kernel reports EFAULT instead of faulting. The system
// call is made directly, so that no library wrapper (a sanitizer's, for one) reads the memory first.
std::size_t CopySafely(int fd, std::uintptr_t from, std::size_t length) {
    std::size_t done = 0;
    const std::size_t page = 4096;
    while (done < length) {
        // Each write stops at a page boundary, so all readable pages before an unreadable one are
        // copied whole. From an address ending in ff0 the first chunk is 16 bytes, the next up to
        // 4096.
        std::size_t chunk = page - ((from + done) % page);
        if (chunk > length - done) chunk = length - done;
        long w = ::syscall(SYS_write, fd, reinterpret_cast<const void*>(from + done), chunk);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

// Fills `id` with 32 hex digits in groups of 8-4-4-4-12; the buffer needs 37 bytes with the
// terminating zero.
void MakeId(char* id) {
    unsigned char b[16] = {};
    if (::syscall(SYS_getrandom, b, sizeof b, 1 /* GRND_NONBLOCK */) != static_cast<long>(sizeof b)) {
        // When the kernel gives no random bytes at once, the process id and a stack address seed a
        // simple generator. Its top byte is used, as the low bits of such a generator repeat soon.
        std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                             reinterpret_cast<std::uintptr_t>(&seed);
        for (auto& x : b) x = static_cast<unsigned char>((seed = seed * 6364136223846793005ULL + 1) >> 56);
    }
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id[n++] = '-';
        id[n++] = "0123456789abcdef"[b[i] >> 4];
        id[n++] = "0123456789abcdef"[b[i] & 15];
    }
    id[n] = 0;
}

void WriteRegisters(Writer& out, const void* context, std::uintptr_t& stackPointer) {
    // Stays 0 without a context or on another processor, and HandleSignal then copies no stack.
    stackPointer = 0;
    if (!context) return;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    // The names follow the index order of gregs, so their order must not change.
    static const char* const kNames[] = {"r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rdi",    "rsi",    "rbp",
                                         "rbx", "rdx", "rax", "rcx", "rsp", "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    for (int i = 0; i < NGREG; ++i)
        out.Text(kNames[i]).Text(" ").Hex(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i])).Text("\n");
    stackPointer = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) out.Text("x").Dec(i).Text(" ").Hex(uc->uc_mcontext.regs[i]).Text("\n");
    out.Text("sp ").Hex(uc->uc_mcontext.sp).Text("\npc ").Hex(uc->uc_mcontext.pc).Text("\n");
    stackPointer = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
#endif
}

// An alternate signal stack with an inaccessible page below it, so that a handler running out of
// room faults instead of writing over whatever lies there. Null when no memory was given.
void* MapAltStack() {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* area = ::mmap(nullptr, page + kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    ::mprotect(area, page, PROT_NONE);
    // Callers get the address above the guard page; UnmapAltStack goes back one page to find the
    // start of the mapping.
    return static_cast<char*>(area) + page;
}

void UnmapAltStack(void* stack) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    ::munmap(static_cast<char*>(stack) - page, page + kAltStackSize);
}

bool UseAltStack(void* stack, stack_t* previous) {
    stack_t ss = {};
    ss.ss_sp = stack;
    ss.ss_size = kAltStackSize;
    return ::sigaltstack(&ss, previous) == 0;
}

// Switches the calling thread's alternate stack off when it is `stack`.
void LeaveAltStack(void* stack, const stack_t* previous) {
    stack_t current = {};
    // A thread that uses another stack by now keeps it.
    if (::sigaltstack(nullptr, &current) != 0 || current.ss_sp != stack) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(previous ? previous : &off, nullptr);
}

// The alternate stack PrepareThread gave this thread, released when the thread ends.
struct ThreadAltStack {
    void* stack = nullptr;
    ~ThreadAltStack() {
        if (!stack) return;
        // Switched off before unmapping, or a signal in between would be delivered onto memory
        // that is gone.
        LeaveAltStack(stack, nullptr);
        UnmapAltStack(stack);
    }
};
thread_local ThreadAltStack t_altStack;

// mkdir of every missing folder on the path, with no allocation (also used inside the handler).
bool MakeFolders(const char* folder) {
    char path[4096];
    std::size_t n = std::strlen(folder);
    if (n == 0 || n >= sizeof path) return false;
    std::memcpy(path, folder, n + 1);
    // Cuts the path at each slash and at its end: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    // Starting at 1 keeps a leading slash from giving an empty path.
    for (std::size_t i = 1; i <= n; ++i) {
        if (path[i] != '/' && path[i] != 0) continue;
        char kept = path[i];
        path[i] = 0;
        if (::mkdir(path, 0777) != 0 && errno != EEXIST) return false;
        path[i] = kept;
    }
    // EEXIST is also reported for a plain file, so the result is checked to be a folder.
    struct stat st;
    return ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
    if (g_crashing.exchange(1) != 0) {
        // Another thread is already writing the dump and will end the process.
        for (;;) ::pause();
    }
    bool handled = false;
    if (ExceptionHandler* h = g_handler.load()) handled = h->HandleSignal(signal, info, context);
    if (handled) {
        // With the default action back in place, the process still ends by the signal itself,
        // which its parent can see.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(signal, &dfl, nullptr);
    } else {
        ::sigaction(signal, &g_previous[signal], nullptr);
    }
    // The signal is blocked while its own handler runs, so the one sent below stays pending until
    // the return and then meets the action just set. A code of zero or less marks a signal sent by
    // a process, not raised by a fault.
    g_crashing.store(0);
    // A fault comes back when the handler returns; a sent signal must be sent again.
    if (!info || info->si_code <= 0 || signal == SIGABRT)
        if (::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal) < 0) ::_exit(1);
}

}  // namespace

ExceptionHandler::ExceptionHandler(const std::string& dumpFolder, DumpCallback callback, void* context)
    : m_callback(callback), m_context(context) {
    // Copied into a fixed array, cut if too long, so that the handler needs no string object.
    std::size_t n = dumpFolder.copy(m_folder, sizeof m_folder - 1);
    m_folder[n] = 0;
    ExceptionHandler* expected = nullptr;
    // A second object leaves here with m_installed unset, and its destructor then touches nothing.
    if (!g_handler.compare_exchange_strong(expected, this)) return;  // one per process

    MakeFolders(m_folder);
    m_stack = MapAltStack();
    // Without an alternate stack the handlers are still installed and run on the thread's normal
    // stack.
    if (m_stack && !UseAltStack(m_stack, &m_previousStack)) {
        UnmapAltStack(m_stack);
        m_stack = nullptr;
    }
    for (int s : kSignals) {
        struct sigaction sa = {};
        sa.sa_sigaction = &OnSignal;
        // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no
        // room left.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(s, &sa, &g_previous[s]);
    }
    m_installed = true;
}

ExceptionHandler::~ExceptionHandler() {
    if (!m_installed) return;
    // The signals go back first, so that new ones no longer reach OnSignal when the stack and
    // g_handler go. The stack is switched off for the calling thread, so destroy the object on the
    // thread that made it.
    for (int s : kSignals) ::sigaction(s, &g_previous[s], nullptr);
    if (m_stack) {
        LeaveAltStack(m_stack, &m_previousStack);
        UnmapAltStack(m_stack);
    }
    g_handler.store(nullptr);
}

NoticeProgram::NoticeProgram(const std::string& path, const std::vector<std::string>& arguments) {
    m_strings.push_back(path);
    m_strings.insert(m_strings.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once m_strings has its final size, since growth could move the
    // characters. The closing null is what execve expects.
    for (std::string& s : m_strings) m_argv.push_back(s.data());
    m_argv.push_back(nullptr);
}

bool NoticeProgram::Run() const {
    // _Fork: a fork without the handlers other libraries registered to run at one, which a signal
    // handler may call.
    const pid_t child = ::_Fork();
    if (child < 0) return false;
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the handler's blocked signals are not the program's
        ::execve(m_argv[0], m_argv.data(), environ);
        ::_exit(127);
    }
    // A program that cannot be started exits with 127 and so counts as failed, like one ended by a
    // signal.
    int status = 0;
    pid_t waited;
    do waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PrepareThread() {
    stack_t current = {};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;  // has one
    void* stack = MapAltStack();
    if (!stack) return;
    if (!UseAltStack(stack, nullptr)) {
        UnmapAltStack(stack);
        return;
    }
    // Stored only once the stack is in use; from here the thread's end releases it.
    t_altStack.stack = stack;
}

bool ExceptionHandler::HandleSignal(int signal, siginfo_t* info, void* context) {
    char id[40];
    MakeId(id);
    // The 48 extra bytes cover a slash, the 36 characters of the id, and ".dmp" with its zero: 42
    // in all.
    char path[sizeof m_folder + 48];
    std::size_t n = std::strlen(m_folder);
    std::memcpy(path, m_folder, n);
    if (n > 0 && path[n - 1] != '/') path[n++] = '/';
    std::size_t idLength = std::strlen(id);
    std::memcpy(path + n, id, idLength);
    std::memcpy(path + n + idLength, ".dmp", 5);

    bool succeeded = false;
    // O_EXCL never reuses an existing file, and 0600 keeps the copied memory to the owner.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && MakeFolders(m_folder))  // removed since start-up
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        Writer out(fd);
        out.Text("KXDUMP 1\nsignal ").Dec(signal).Text("\ncode ").Dec(info ? info->si_code : 0).Text("\naddress ");
        out.Hex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0).Text("\npid ").Dec(::getpid());
        out.Text("\ntid ").Dec(::syscall(SYS_gettid)).Text("\nregisters\n");
        std::uintptr_t sp = 0;
        WriteRegisters(out, context, sp);
        out.Text("stack ").Hex(sp).Text("\n");
        // The raw bytes go straight to the file, in order because Writer holds nothing back. Their
        // count follows them, as it is known only afterwards; a stack that ends early is not a
        // failure.
        std::size_t copied = sp ? CopySafely(fd, sp, kStackBytes) : 0;
        out.Text("\nstack-bytes ").Dec(static_cast<std::int64_t>(copied)).Text("\nmaps\n");
        int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0) {
            char buf[4096];
            ssize_t r;
            while ((r = ::read(maps, buf, sizeof buf)) > 0) out.Raw(buf, static_cast<std::size_t>(r));
            ::close(maps);
        }
        out.Text("end\n");
        succeeded = out.ok();
        if (::close(fd) != 0) succeeded = false;
    }
    // Called even when no file could be written. Its answer decides in OnSignal between the
    // default action and the earlier one.
    return m_callback ? m_callback(m_folder, id, m_context, info, succeeded) : succeeded;
}

}  // namespace crashdump
