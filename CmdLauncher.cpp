// The launcher of the client's desktop shortcuts: CmdLauncher "/command=<code>". It hands the start
// command to the client running for this user (its companion window "msg_receive_wnd", or
// "msg_receive_wnd_<account>" once signed in, by WM_COPYDATA), or starts the client from the same
// folder with it, which runs the command a while after the sign-in.
// Exit status: 0 handed over or client started; 2 no valid start command among the arguments; 3 a
// client is there but does not answer (no second one is started); 4 the client could not be started.
#include <cstdio>
#include <string>

#include "base/StringHelper.h"
#include "common/Utility/StartCommand.h"
#include "platform/win32/Process.h"
#include "platform/win32/RemoteWindows.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

namespace {

constexpr const char16_t* kCompanionTitle = u"msg_receive_wnd";

// The client's companion window: signed out by its title, signed in by the title with the account.
HWND FindClient(bool& silent) {
    HWND found = FindWindowW(nullptr, kCompanionTitle);
    silent = !found && GetLastError() == ERROR_TIMEOUT;
    if (found) return found;
    const std::u16string prefix = std::u16string(kCompanionTitle) + u"_";
    for (HWND w : win32::remote::Enumerate()) {
        std::u16string title;
        if (win32::remote::Title(w, title) && title.compare(0, prefix.size(), prefix) == 0) return w;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    CString argument;
    StartCommand command;
    for (int i = 1; i < argc && argument.IsEmpty(); ++i) {
        const CString a = StringHelper::Utf8ToCString(argv[i]);
        if (a.Find(u"command=") >= 0 && StartCommandText::Parse(a, command)) argument = a;
    }
    if (argument.IsEmpty()) {
        std::fprintf(stderr, "usage: CmdLauncher /command=<code>\n");
        return 2;
    }
    bool silent = false;
    if (HWND client = FindClient(silent)) {
        const std::u16string text = argument.Str();
        COPYDATASTRUCT data;
        data.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
        data.lpData = text.c_str();
        SetLastError(ERROR_SUCCESS);
        const LRESULT answer = SendMessageW(client, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        if (answer || GetLastError() != ERROR_TIMEOUT) return 0;
        silent = true;
    }
    if (silent) {
        std::fprintf(stderr, "a running client does not answer\n");
        return 3;
    }
    char16_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::u16string folder(self, n);
    folder.erase(folder.find_last_of(u'/') + 1);
    PROCESS_INFORMATION info;
    if (!CreateProcessW((folder + u"Kestrix").c_str(), {argument.Str()}, folder.c_str(), &info)) {
        std::fprintf(stderr, "the client could not be started\n");
        return 4;
    }
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return 0;
}
