#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "installer-plugin/PluginText.h"
#include "installer-plugin/SetupLayout.h"

namespace {

// The sample script reaches controls by id: its ids must be the layout's.
TEST(SetupLayoutTest, TheSampleScriptsControlIdsAreTheLayouts) {
    std::ifstream script(KX_SOURCE_DIR "/installer-plugin/sample/setup.nsi");
    ASSERT_TRUE(script);
    int checked = 0;
    std::smatch m;
    for (std::string line; std::getline(script, line);) {
        if (!std::regex_match(line, m, std::regex(R"(!define ID_(\w+) (\d+)\s*)"))) continue;
        const instrel::ControlSpec* control = instrel::FindControl(instrel::Widen(m[1].str()));
        ASSERT_NE(control, nullptr) << m[1];
        EXPECT_EQ(instrel::ControlId(*control), std::stoi(m[2])) << m[1];
        ++checked;
    }
    EXPECT_GE(checked, 5);
}

// Names are unique but for the close buttons, whose first is the one the dialog shows and hides; every
// control lies inside the dialog's width and inside a view of its own page.
TEST(SetupLayoutTest, ControlsAreNamedOnceAndLieInTheirPagesViews) {
    std::set<std::u16string> names;
    for (const auto& c : instrel::layout::kControls) {
        const std::u16string name = c.name;
        SCOPED_TRACE(instrel::Narrow(name));
        if (!name.empty() && name != instrel::names::kClose) {
            EXPECT_TRUE(names.insert(name).second);
        }
        EXPECT_LE(c.x + c.width, instrel::kDialogWidth - 6);
        if (*c.view) {
            const instrel::ControlSpec* view = instrel::FindControl(c.view);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->kind, instrel::ControlKind::View);
            EXPECT_EQ(view->page, c.page);
        }
    }
    EXPECT_EQ(instrel::FindControl(instrel::names::kClose)->kind, instrel::ControlKind::CloseButton);
}

}  // namespace
