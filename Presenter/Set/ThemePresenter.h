#pragma once
// The process-wide theme presenter and its list of built-in themes.
#include <vector>

#include "base/CString.h"

class ThemePresenter {
public:
    static ThemePresenter* GetInstance();
    static void DestroyInstance();
    virtual ~ThemePresenter() = default;

    // Reads "../res/theme/config.xml" (from the program folder); logs when it cannot.
    void LoadBuildinThemes();
    // The names of the built-in themes, in file order.
    const std::vector<CString>& BuildinThemes() const { return m_themes; }

private:
    ThemePresenter() = default;
    std::vector<CString> m_themes;
};
