#pragma once
// The installer's plug-in calling convention, as its documentation describes it: every export is a cdecl
// function exported under its plain name and called with (the installer's main window, the string size
// in characters, the script's variables, the stack top, the extra parameters). The installer's own
// callbacks in the extra parameters are stdcall; a plug-in callback is cdecl.
#include <windows.h>

#include "installer-plugin/NsisStack.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the installer's texts are 16-bit");

namespace instrel {

using PluginCallback = UINT_PTR (*)(int message);

// The installer's state that its instructions read and set (SetAutoClose, IfErrors, SetErrorLevel, ...).
struct ExecFlags {
    int autoclose;
    int allUserVar;
    int execError;
    int abort;
    int execReboot;
    int rebootCalled;
    int curInstType;
    int pluginApiVersion;
    int silent;
    int instdirError;
    int rtl;
    int errlvl;
    int alterRegView;
    int statusUpdate;
};

struct ExtraParameters {
    ExecFlags* execFlags;
    int(__stdcall* ExecuteCodeSegment)(int position, HWND window);
    void(__stdcall* validate_filename)(wchar_t* path);
    int(__stdcall* RegisterPluginCallback)(HMODULE module, PluginCallback callback);
};

}  // namespace instrel

#define INSTREL_EXPORT(name)                                                                            \
    extern "C" __declspec(dllexport) void __cdecl name(HWND parent, int stringSize, wchar_t* variables, \
                                                       instrel::StackNode** stackTop, instrel::ExtraParameters* extra)
