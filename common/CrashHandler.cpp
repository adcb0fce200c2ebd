#include "common/CrashHandler.h"

#include "Module/Service/IApp.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/StringHelper.h"
#include "platform/crashdump/CrashDump.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Thread.h"

namespace {
crashdump::ExceptionHandler* g_crashHandler = nullptr;
crashdump::NoticeProgram* g_notice = nullptr;

constexpr const char16_t* kApology =
    u"应用程序出现错误，即将停止程序，错误日志将上传至服务器，对此给你带来的不便，我们深表歉意";
constexpr const char16_t* kCaption = u"提示";
}  // namespace

void InitCrashHandler() {
    if (g_crashHandler) return;
    IApp* app = GetModule<IApp>();
    CString folder = app ? app->GetAppPaths().programFolder : CString();
    while (!folder.IsEmpty() && (folder[folder.GetLength() - 1] == u'/' || folder[folder.GetLength() - 1] == u'\\'))
        folder = folder.Left(folder.GetLength() - 1);
    // The notice program beside the client (the handler itself cannot draw a window).
    g_notice = new crashdump::NoticeProgram(StringHelper::CStringToUtf8(folder + u"/" + kCrashNoticeProgram),
                                            {StringHelper::CStringToUtf8(kCaption), StringHelper::CStringToUtf8(kApology)});
    folder += u"/Log/DumpLog/";
    g_crashHandler = new crashdump::ExceptionHandler(StringHelper::CStringToUtf8(folder), &OnCrashDumpWritten, nullptr);
    // Threads started from now on get an alternate stack, so that an overflow of theirs is dumped too.
    SetThreadStartHook(&crashdump::PrepareThread);
}

void RemoveCrashHandler() {
    SetThreadStartHook(nullptr);
    delete g_crashHandler;
    g_crashHandler = nullptr;
    delete g_notice;
    g_notice = nullptr;
}

bool OnCrashDumpWritten(const char*, const char*, void*, const siginfo_t*, bool succeeded) {
    // In a window while there is a display; else (or when the notice cannot start) on standard error.
    if (!g_notice || !g_notice->Run()) MessageBoxW(nullptr, kApology, kCaption, MB_OK);
    return succeeded;
}
