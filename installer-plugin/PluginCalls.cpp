/*
 * Turns the script's stack items into calls on the setup pages, and the pages' results back into
 * stack items. Texts come off in a fixed order, the command is looked up in a table, and a switch
 * calls the page method with the parameters it needs.
 */
#include "installer-plugin/PluginCalls.h"

#include <string>

#include "installer-plugin/PluginText.h"

namespace instrel {

ScriptCommand ParseScriptCommand(std::u16string_view text) {
    static const struct {
        const char16_t* name;
        ScriptCommand command;
    } kCommands[] = {
        {u"ShowInstallView", ScriptCommand::ShowInstallView},
        {u"ShowUnInstallView", ScriptCommand::ShowUnInstallView},
        {u"ShowInstallProgressView", ScriptCommand::ShowInstallProgressView},
        {u"ShowUnInstallProgressView", ScriptCommand::ShowUnInstallProgressView},
        {u"SetDefaultPath", ScriptCommand::SetDefaultPath},
        {u"SetInstallPath", ScriptCommand::SetInstallPath},
        {u"StopMessageLoop", ScriptCommand::StopMessageLoop},
    };
    // Whole names are compared, so ShowInstallView is not taken for ShowInstallProgressView.
    for (const auto& entry : kCommands)
        if (EqualsIgnoreCase(text, entry.name)) return entry.command;
    return ScriptCommand::Unknown;
}

void RunScriptMessage(NsisStack& stack, SetupPages& pages) {
    // Four items come off whatever the command is, even for StopMessageLoop, which uses no
    // parameter; the script has to push the second parameter first and the unused item last.
    stack.PopText();
    const std::u16string command = stack.PopText();
    const std::u16string first = stack.PopText();
    const std::u16string second = stack.PopText();
    switch (ParseScriptCommand(command)) {
        case ScriptCommand::ShowInstallView: pages.ShowInstallView(); break;
        case ScriptCommand::ShowUnInstallView: pages.ShowUnInstallView(); break;
        case ScriptCommand::ShowInstallProgressView: pages.ShowInstallProgressView(first); break;
        case ScriptCommand::ShowUnInstallProgressView: pages.ShowUnInstallProgressView(); break;
        case ScriptCommand::SetDefaultPath: pages.SetDefaultPath(first); break;
        case ScriptCommand::SetInstallPath: pages.SetInstallPath(first, second); break;
        case ScriptCommand::StopMessageLoop: pages.StopMessageLoop(); break;
        case ScriptCommand::Unknown: break;
    }
}

void BindFromStack(NsisStack& stack, SetupPages& pages) {
    // Popped in separate statements because the evaluation order of call arguments is unspecified,
    // and the name must come off before the number.
    const std::u16string name = stack.PopText();
    const int number = stack.PopNumber();
    pages.BindControl(name, number);
}

void PushPageResult(NsisStack& stack, const SetupPages& pages) {
    stack.PushText(DecimalText(pages.ShortcutFlag()));
    stack.PushText(pages.InstallPath());
}

}  // namespace instrel
