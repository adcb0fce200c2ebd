// A client that crashes on purpose: "crash" (handler installed), "removed" (installed, then removed),
// "overflow" (installed, then a thread started by CreateThread overflows its stack), "overflow-thread"
// (the same on a thread of StartThread), "overflow-library" (the same on a thread that a library
// started, which runs the start hook before its work).
// Its standard error goes to the file named second, so the test can read the box's text.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "Module/Service/IModule.h"
#include "Module/Service/MyApp.h"
#include "common/CrashHandler.h"
#include "platform/win32/Thread.h"

namespace {

volatile int g_never = -1;

__attribute__((noinline)) int Deeper(volatile char* previous, int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    frame[sizeof frame - 1] = previous ? previous[0] : 0;
    if (depth == g_never) return 0;
    return Deeper(frame, depth + 1) + frame[1];  // not a tail call: every level keeps its frame
}

DWORD Overflow(LPVOID) { return static_cast<DWORD>(Deeper(nullptr, 0)); }

void* LibraryThread(void*) {
    RunThreadStartHook();
    Overflow(nullptr);
    return nullptr;
}

// The fault itself, not a sanitizer's report of the null pointer, is what the crash handler must see; the
// pointer is read at run time, so that no compiler sees the null write and drops or replaces it.
int* volatile g_nowhere = nullptr;
__attribute__((noinline, no_sanitize("address", "undefined", "thread"))) void WriteToNowhere() {
    *g_nowhere = 42;
}

}  // namespace

// In a sanitizer build the sanitizer leaves faults to this program, whose crash handler the test is about.
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"; }
extern "C" const char* __tsan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"; }

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    struct rlimit noCore = {0, 0};  // the test looks at our dump, not at a core file
    ::setrlimit(RLIMIT_CORE, &noCore);
    int err = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return 2;
    ModuleSingleton<CMyApp>::Get()->Init(u"");
    InitCrashHandler();
    if (std::strcmp(argv[1], "removed") == 0) RemoveCrashHandler();
    if (std::strcmp(argv[1], "overflow") == 0) {
        HANDLE thread = CreateThread(nullptr, 0, &Overflow, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    if (std::strcmp(argv[1], "overflow-thread") == 0) StartThread([] { Overflow(nullptr); }).join();
    if (std::strcmp(argv[1], "overflow-library") == 0) {
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, &LibraryThread, nullptr) == 0) ::pthread_join(thread, nullptr);
    }
    WriteToNowhere();
    return 0;
}
