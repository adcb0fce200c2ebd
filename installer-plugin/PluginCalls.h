#pragma once
// What the plug-in's exports take from the installer's stack and give back, over the setup dialog's
// logic. The Windows exports add the calling convention and the window; these are the same on every
// platform.
#include <cstdint>
#include <string_view>

#include "installer-plugin/NsisStack.h"
#include "installer-plugin/SetupPages.h"

namespace instrel {

enum class ScriptCommand {
    Unknown,
    ShowInstallView,
    ShowUnInstallView,
    ShowInstallProgressView,
    ShowUnInstallProgressView,
    SetDefaultPath,
    SetInstallPath,
    StopMessageLoop,
};

// The command a text names, in any case of its letters.
ScriptCommand ParseScriptCommand(std::u16string_view text);

// NSISScriptSendMessage: pops an item it does not use, the command, a first and a second parameter
// (each empty when the stack runs out), and carries out the command; an unknown one does nothing.
void RunScriptMessage(NsisStack& stack, SetupPages& pages);
// BindControlAndNSISScript: pops a control name, then a script function number, and binds them.
void BindFromStack(NsisStack& stack, SetupPages& pages);
// ShowPage's answer: the desktop-shortcut flag ("1" or "0"), then the install path, which ends on top.
void PushPageResult(NsisStack& stack, const SetupPages& pages);
// The percent of a position of the installer's progress bar, whose range is 0 to 30000.
inline int ProgressPercent(std::intptr_t position) { return static_cast<int>(position / 300); }

}  // namespace instrel
