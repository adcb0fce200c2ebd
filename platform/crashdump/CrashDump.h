#pragma once
// Writes a dump file when the process crashes (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS): the signal, the faulting address, the crashing thread's registers and the top of its
// stack, and the process's memory map, as "<folder>/<id>.dmp". The handler runs on the crashing
// thread's alternate stack, so that a stack overflow is dumped too: the thread that creates the
// handler gets one, and every other thread needs PrepareThread (a thread without one still dumps any
// crash but an overflow of its stack). It does only async-signal-safe work, then calls the callback
// with the outcome. Afterwards the signal takes its course: with the default action when the callback
// says the crash was handled, else with whatever handler was there before. One handler per process.
#include <signal.h>

#include <string>
#include <vector>

namespace crashdump {

// Runs inside the signal handler: only async-signal-safe calls. `dumpId` names the file (without
// ".dmp"); `succeeded` tells whether the whole dump was written.
using DumpCallback = bool (*)(const char* dumpFolder, const char* dumpId, void* context, const siginfo_t* signal,
                              bool succeeded);

class ExceptionHandler {
public:
    // `dumpFolder` is created with its parents, now and again at a crash when it has gone since; when
    // it cannot be, the dump fails and the callback is told so.
    ExceptionHandler(const std::string& dumpFolder, DumpCallback callback, void* context);
    // Puts the previous handlers and alternate stack back.
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    bool Installed() const { return m_installed; }

    // The dump step of the signal handler (also callable from tests without crashing).
    bool HandleSignal(int signal, siginfo_t* info, void* context);

private:
    char m_folder[4096];
    DumpCallback m_callback;
    void* m_context;
    bool m_installed = false;
    void* m_stack = nullptr;
    stack_t m_previousStack{};
};

// A program that tells the user of the crash (a signal handler cannot draw), started from the handler's
// callback: its path and arguments are fixed beforehand, as the handler may allocate nothing.
class NoticeProgram {
public:
    NoticeProgram(const std::string& path, const std::vector<std::string>& arguments);
    NoticeProgram(const NoticeProgram&) = delete;
    NoticeProgram& operator=(const NoticeProgram&) = delete;

    // Runs the program with the process's environment and waits until it ends (async-signal-safe).
    // True when it ended with status 0: it was shown and the user closed it. False when it could not be
    // started, could not show itself (no display: status 1) or ended otherwise.
    bool Run() const;

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_argv;  // into m_strings, null-terminated
};

// Gives the calling thread an alternate signal stack of its own, released when the thread ends; does
// nothing when the thread has one. Run at the start of every thread the program starts.
void PrepareThread();

}  // namespace crashdump
