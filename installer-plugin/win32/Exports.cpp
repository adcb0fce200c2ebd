// The plug-in's six exports, called by the installer script (PluginApi.h), and the window procedure put
// on the installer's own windows so that its progress reaches the setup dialog.
#include <windows.h>
// after <windows.h>, whose types they use
#include <commctrl.h>
#include <gdiplus.h>
#include <objbase.h>

#include <map>
#include <string>

#include "installer-plugin/PluginCalls.h"
#include "installer-plugin/PluginText.h"
#include "installer-plugin/win32/PluginApi.h"
#include "installer-plugin/win32/SetupDlg.h"
#include "installer-plugin/win32/SystemHelpers.h"

namespace instrel {
LRESULT CALLBACK ProgressSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
}

namespace {

using namespace instrel;

// What the installer's main window is sent as it leaves a page: the message and its argument when it quits.
constexpr UINT kInstallerLeavesPage = WM_USER + 0x8;
constexpr WPARAM kInstallerQuits = 'x';

// Nodes of the installer's stack live in its global heap.
class GlobalNodes : public INodeAllocator {
public:
    StackNode* Allocate(std::size_t bytes) override { return static_cast<StackNode*>(GlobalAlloc(GPTR, bytes)); }
    void Free(StackNode* node) override { GlobalFree(node); }
};

// The process-wide state: the latest call's values, the installer's window and callbacks, the dialog,
// and the installer windows put under ProgressSubclassProc with their previous procedures.
struct PluginState {
    int stringSize = 0;
    wchar_t* variables = nullptr;
    StackNode** stackTop = nullptr;
    HWND mainWindow = nullptr;
    HWND outerWindow = nullptr;  // the installer's window of its pages, under ProgressSubclassProc
    ExtraParameters* extra = nullptr;
    CSetupDlg* dialog = nullptr;
    std::map<HWND, WNDPROC> subclassed;
    GlobalNodes nodes;
};
PluginState g_state;

NsisStack Store(int stringSize, wchar_t* variables, StackNode** stackTop) {
    g_state.stringSize = stringSize;
    g_state.variables = variables;
    g_state.stackTop = stackTop;
    return NsisStack(stackTop, stringSize, g_state.nodes);
}

// Registered so that the installer keeps the library loaded between calls; it has nothing to do.
UINT_PTR PluginCallbackProc(int) { return 0; }

// "<folder of the installer program>\SetupConfigs\<name>"
std::wstring BesideInstaller(const wchar_t* name) {
    wchar_t program[MAX_PATH] = L"";
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (!length || length >= MAX_PATH) return {};
    std::wstring folder(program, length);
    folder.erase(folder.rfind(L'\\') == std::wstring::npos ? 0 : folder.rfind(L'\\'));
    return folder + L"\\SetupConfigs\\" + name;
}

void LoadIcons(CSetupDlg& dialog) {
    const std::wstring path = BesideInstaller(L"Setup.ico");
    const auto load = [&](int size) {
        return static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    };
    const HICON big = load(32), small = load(16);
    if (big && small) {
        dialog.SetIcons(big, small);
        return;
    }
    if (big) DestroyIcon(big);
    if (small) DestroyIcon(small);
}

void LoadHeadPicture(CSetupDlg& dialog) {
    const std::wstring path = BesideInstaller(L"Setup80x80.png");
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return;
    HBITMAP picture = nullptr;
    {
        Gdiplus::Bitmap png(path.c_str());
        // transparent parts over the page's white
        if (png.GetLastStatus() != Gdiplus::Ok ||
            png.GetHBITMAP(Gdiplus::Color(255, 255, 255, 255), &picture) != Gdiplus::Ok)
            picture = nullptr;
    }
    Gdiplus::GdiplusShutdown(token);
    if (picture) dialog.SetHeadPicture(picture);
}

void Subclass(HWND hwnd) {
    // a window already under the procedure keeps its first previous procedure
    if (!hwnd || g_state.subclassed.count(hwnd)) return;
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&instrel::ProgressSubclassProc)));
    if (!previous) return;
    g_state.subclassed[hwnd] = previous;
    ShowWindow(hwnd, SW_HIDE);
}

}  // namespace

namespace instrel {

// The installer's windows stay hidden behind the setup dialog: hidden once, then every attempt to show
// them is dropped. Their progress positions go to the dialog.
LRESULT CALLBACK ProgressSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto found = g_state.subclassed.find(hwnd);
    if (found == g_state.subclassed.end()) return 0;
    const WNDPROC previous = found->second;
    switch (message) {
        case WM_WINDOWPOSCHANGING: reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW; break;
        case PBM_SETPOS:
            if (g_state.dialog)
                g_state.dialog->Pages().SetProgress(ProgressPercent(static_cast<std::intptr_t>(wParam)));
            return 0;
        case kInstallerLeavesPage:
            // the installer's own next or cancel: a page plug-in's loop ends with its page (its progress
            // bar hears the same number as a question of its position)
            if (g_state.dialog && hwnd == g_state.outerWindow)
                g_state.dialog->OnInstallerLeavesPage(wParam == kInstallerQuits);
            break;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
            g_state.subclassed.erase(found);
            break;
        default: break;
    }
    return CallWindowProcW(previous, hwnd, message, wParam, lParam);
}

}  // namespace instrel

INSTREL_EXPORT(InitWindow) {
    NsisStack stack = Store(stringSize, variables, stackTop);
    g_state.mainWindow = parent;
    g_state.extra = extra;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&InitWindow), &module))
        module = parent ? reinterpret_cast<HMODULE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)) : nullptr;
    if (extra && extra->RegisterPluginCallback) extra->RegisterPluginCallback(module, PluginCallbackProc);
    // The folder of the user-interface files: the script hands it over; everything is compiled in.
    stack.PopText();
    if (!g_state.dialog) {
        OleInitialize(nullptr);
        auto* dialog = new CSetupDlg(parent, extra);
        if (dialog->Create(GetActiveWindow(), module)) {
            g_state.dialog = dialog;
            LoadIcons(*dialog);
            LoadHeadPicture(*dialog);
        } else {
            delete dialog;
        }
    }
    const HWND hwnd = g_state.dialog ? g_state.dialog->Handle() : nullptr;
    stack.PushText(DecimalText(static_cast<int>(reinterpret_cast<INT_PTR>(hwnd))));
}

INSTREL_EXPORT(ShowPage) {
    NsisStack stack = Store(stringSize, variables, stackTop);
    if (!g_state.dialog) {
        stack.PushText(u"1");
        stack.PushText(u"");
        return;
    }
    // the installer's page moves (its cancel) reach the dialog
    g_state.outerWindow = parent ? parent : g_state.mainWindow;
    Subclass(g_state.outerWindow);
    g_state.dialog->RunLoop();
    PushPageResult(stack, g_state.dialog->Pages());
}

INSTREL_EXPORT(BindControlAndNSISScript) {
    NsisStack stack = Store(stringSize, variables, stackTop);
    if (g_state.dialog) {
        BindFromStack(stack, g_state.dialog->Pages());
    } else {
        stack.PopText();
        stack.PopText();
    }
}

INSTREL_EXPORT(NSISScriptSendMessage) {
    NsisStack stack = Store(stringSize, variables, stackTop);
    if (g_state.dialog) {
        RunScriptMessage(stack, g_state.dialog->Pages());
    } else {
        for (int i = 0; i < 4; ++i) stack.PopText();
    }
}

INSTREL_EXPORT(BindingProgress) {
    Store(stringSize, variables, stackTop);
    const HWND main = parent ? parent : g_state.mainWindow;
    if (!main) return;
    g_state.outerWindow = main;
    Subclass(main);
    const HWND page = FindWindowExW(main, nullptr, L"#32770", nullptr);
    if (page) Subclass(FindWindowExW(page, nullptr, PROGRESS_CLASSW, nullptr));
}

INSTREL_EXPORT(isWindowsAbove7) {
    NsisStack stack = Store(stringSize, variables, stackTop);
    stack.PushText(IsWindowsVersionAtLeast(1) ? u"1" : u"0");
}
