#include "Presenter/Set/ThemePresenter.h"

#include <pugixml.hpp>

#include "base/Logger.h"
#include "base/StringHelper.h"

namespace {
ThemePresenter* g_themePresenter = nullptr;
}

ThemePresenter* ThemePresenter::GetInstance() {
    if (!g_themePresenter) g_themePresenter = new ThemePresenter;
    return g_themePresenter;
}

void ThemePresenter::DestroyInstance() {
    delete g_themePresenter;
    g_themePresenter = nullptr;
}

void ThemePresenter::LoadBuildinThemes() {
    const CString path = u"../res/theme/config.xml";
    pugi::xml_document doc;
    pugi::xml_node root;
    if (doc.load_file(StringHelper::CStringToUtf8(path).c_str())) root = doc.child("theme-config");
    if (!root) {
        KLOG_ERROR("Theme", u"Can not load theme config.path:%s", path);
        return;
    }
    m_themes.clear();
    for (pugi::xml_node theme : root.children("theme"))
        m_themes.push_back(StringHelper::Utf8ToCString(theme.attribute("name").value()));
}
