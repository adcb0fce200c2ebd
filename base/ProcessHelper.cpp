#include "base/ProcessHelper.h"

#include <climits>
#include <cstdlib>

#include "base/StringHelper.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"

namespace ProcessHelper {
namespace {

constexpr int kPolls = 50;
constexpr DWORD kPollPauseMs = 20;

// The name the process list shows for the program: its file's name (after links are followed; Linux
// programs carry no ".exe").
CString ProcessNameOf(const CString& program) {
    CString path = program;
    if (program.Find(u'/') >= 0) {
        char resolved[PATH_MAX];
        if (::realpath(StringHelper::CStringToUtf8(program).c_str(), resolved))
            path = StringHelper::Utf8ToCString(resolved);
    }
    int cut = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
    return path.Mid(cut + 1);
}

bool IsRunning(const CString& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry;
    bool found = false;
    // The first entry is the system's own first process, as on Windows; it is never ours.
    if (Process32FirstW(snapshot, &entry))
        while (!found && Process32NextW(snapshot, &entry)) found = name.CompareNoCase(entry.szExeFile) == 0;
    CloseHandle(snapshot);
    return found;
}

}  // namespace

int StartProcess(const CString& program, const std::vector<CString>& arguments) {
    std::vector<std::u16string> args;
    for (const auto& a : arguments) args.push_back(a.Str());
    PROCESS_INFORMATION info;
    if (!CreateProcessW(program.GetString(), args, nullptr, &info)) return -1;
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    CString name = ProcessNameOf(program);
    for (int poll = 0; poll < kPolls; ++poll) {
        if (IsRunning(name)) return 0;
        Sleep(kPollPauseMs);
    }
    return -1;
}

}  // namespace ProcessHelper
