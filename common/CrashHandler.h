#pragma once
// The process-wide crash handler: dumps go to "<program folder>/Log/DumpLog/" and the user is told.
#include <signal.h>

// Installs the handler (after CMyApp::Init, which fixes the program folder), creating the dump folder,
// and gives every thread CreateThread starts from then on the alternate stack the handler needs to dump
// a stack overflow. A second call does nothing.
void InitCrashHandler();
// Uninstalls it (last step of shutdown); a crash afterwards writes no dump and shows no box.
void RemoveCrashHandler();
// The notice program, in the program folder: the apology box a crashed client shows.
inline constexpr const char16_t* kCrashNoticeProgram = u"kx-crash-notice";

// The handler's callback, run in the crashing thread's signal handler: shows the apology box (the notice
// program, waited for until the user closes it; standard error when it cannot be shown) and returns
// `succeeded` (a written dump ends the process at once; a failed one lets the crash take its ordinary
// course).
bool OnCrashDumpWritten(const char* dumpFolder, const char* dumpId, void* context, const siginfo_t* signal,
                        bool succeeded);
