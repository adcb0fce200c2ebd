/*
 * Keeps the current look of the windows, reads it from the user's settings when first needed and
 * sends changes to the windows of the process. A choice stores its values, updates m_type with
 * m_colors or m_image, and ends in Broadcast. Colours are sent at once, while a picture is first
 * read on another thread and sent from a completion on the user-interface thread. g_choice ties
 * that completion to the choice that started it. LoadBuildinThemes has to run before a built-in
 * theme is looked up, because both lookups search m_themes.
 */
#include "Presenter/Set/ThemePresenter.h"

#include <pugixml.hpp>

#include <memory>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Set/IThemeView.h"
#include "View/UICommon/ThemeMessageHandler.h"
#include "base/IniSettings.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "platform/win32/gdi/Gdiplus.h"

namespace {

constexpr const char* kThemeTag = "Theme";
constexpr const char16_t* kTypeKey = u"Theme.type";
constexpr const char16_t* kColor1Key = u"Theme.color1";
constexpr const char16_t* kColor2Key = u"Theme.color2";
constexpr const char16_t* kThemeIdKey = u"Theme.themeId";
constexpr const char16_t* kImageNameKey = u"Theme.imageName";
constexpr const char16_t* kCustomImageName = u"CustomThemeImage";
// The cast keeps the bit pattern: 0xFFCC0000 is too large for a positive int, so the default is
// the negative number -3407872. IntText writes such colours in the same signed decimal form.
constexpr int kStoredColorDefault = static_cast<int>(0xFFCC0000u);

ThemePresenter* g_themePresenter = nullptr;
// Counts the choices: a picture read for an earlier one is not sent.
unsigned g_choice = 0;

// The parts are joined without adding a separator, so rootFolder has to end with one. The result
// ends with one too, for the file names appended to it.
CString ThemeFolder() { return GetAppPaths().rootFolder + u"res/theme/"; }

// Unknown text falls back to 0. A missing attribute does as well, since pugixml returns an empty
// string for it and not null.
int Alignment(const char* text) {
    const std::string value = text;
    if (value == "leftbottom") return 1;
    if (value == "righttop") return 2;
    if (value == "rightbottom") return 3;
    if (value == "center") return 4;
    return 0;
}

int BackgroundStyle(const char* text) {
    const std::string value = text;
    if (value == "tile") return 2;
    if (value == "stretch") return 1;
    return 0;
}

// Writes the values in one rewrite of the user's file; false when there is none or it failed.
bool Store(std::initializer_list<std::pair<const char16_t*, CString>> values) {
    IniSettings* user = GetUserConfig();
    if (!user) return false;
    IniSettings::Batch batch(*user);
    for (const auto& [key, value] : values) batch.SetString(key, value);
    return batch.Commit();
}

CString IntText(int value) {
    CString text;
    text.Format(u"%d", value);
    return text;
}

struct Reached {
    DWORD process;
    std::vector<HWND> windows;
};

BOOL CollectOwnWindow(HWND hwnd, LPARAM data) {
    auto* reached = reinterpret_cast<Reached*>(data);
    // Stays 0 when the window's process cannot be found, so such a window does not match the own
    // process id.
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process == reached->process) reached->windows.push_back(hwnd);
    // TRUE keeps the enumeration going. Handles are only gathered here and messaged later by Send,
    // so windows that a handler creates or destroys cannot disturb the enumeration.
    return TRUE;
}

}  // namespace

// After DestroyInstance a further call makes a fresh presenter, whose list of built-in themes is
// empty until LoadBuildinThemes runs again.
ThemePresenter* ThemePresenter::GetInstance() {
    if (!g_themePresenter) g_themePresenter = new ThemePresenter;
    return g_themePresenter;
}

void ThemePresenter::DestroyInstance() {
    // Clearing the pointer alone would not be enough: if GetInstance makes a new presenter before
    // the old picture is read, the pointer is set again, and only the changed number stops the old
    // completion.
    ++g_choice;  // a picture still being read is sent by nobody
    delete g_themePresenter;
    g_themePresenter = nullptr;
}

ThemePresenter::~ThemePresenter() {
    if (!m_view) return;
    // The slots are cut before CloseView, so that a signal raised by the closing window cannot
    // call into a presenter that is being destroyed.
    m_view->ReadySignal.Disconnect(this, &ThemePresenter::OnViewReady);
    m_view->SecondSignal.Disconnect(this, &ThemePresenter::OnViewClose);
    m_view->EventSignal.Disconnect(this, &ThemePresenter::OnViewEvent);
    m_view->CloseView();
    m_view = nullptr;
}

CString ThemePresenter::CustomImagePath() { return CurrentUserOrEmpty().userFolder + kCustomImageName; }

void ThemePresenter::LoadBuildinThemes() {
    const CString folder = ThemeFolder();
    const CString path = folder + u"config.xml";
    pugi::xml_document doc;
    m_themes.clear();
    if (!doc.load_file(StringHelper::CStringToUtf8(path).c_str())) {
        KLOG_ERROR(kThemeTag, u"Can not load theme config.path:%s", path);
        return;
    }
    for (pugi::xml_node node : doc.child("theme-config").children()) {
        // Text between the entries can be a node too; only elements describe a theme, whatever
        // their tag name.
        if (node.type() != pugi::node_element) continue;
        ThemeImage theme;
        theme.themeId = StringHelper::Utf8ToCString(node.attribute("id").value());
        // The attribute is relative to the theme folder: "a.jpg" becomes rootFolder +
        // "res/theme/a.jpg".
        theme.imagePath = folder + StringHelper::Utf8ToCString(node.attribute("mainfile").value());
        theme.previewPath = folder + StringHelper::Utf8ToCString(node.attribute("preview").value());
        // The attribute is looked up under exactly this spelling; an entry that spells it
        // otherwise gets alignment 0.
        theme.alignment = Alignment(node.attribute("aligment").value());
        theme.bkgStyle = BackgroundStyle(node.attribute("bkgstyle").value());
        m_themes.push_back(std::move(theme));
    }
}

void ThemePresenter::LoadCurrentTheme() {
    // m_type doubles as the "already loaded" mark: a choice fills it too, and ResetCurrentTheme
    // empties it to force a new read.
    if (!m_type.IsEmpty()) return;
    IniSettings* user = GetUserConfig();
    // Without user settings the theme is the built-in one. An unrecognised stored type is kept as
    // it stands, and ApplyTheme then gives the view nothing.
    m_type = user ? user->GetString(kTypeKey, u"buildin") : CString(u"buildin");
    if (m_type == u"color") {
        m_colors.color1 = user ? user->GetInt(kColor1Key, kStoredColorDefault) : kStoredColorDefault;
        m_colors.color2 = user ? user->GetInt(kColor2Key, kStoredColorDefault) : kStoredColorDefault;
    } else if (m_type == u"custom") {
        const CString custom = CustomImagePath();
        if (GetFileAttributesW(custom) != INVALID_FILE_ATTRIBUTES) m_image.imagePath = custom;
    } else if (m_type == u"buildin") {
        const CString id = user ? user->GetString(kThemeIdKey, u"unknown") : CString(u"unknown");
        // The first theme is the fallback. With the list "a", "b", "c" a stored id "b" ends the
        // loop on "b", while a stored "x" matches nothing and leaves "a".
        const ThemeImage* chosen = m_themes.empty() ? nullptr : &m_themes.front();
        for (const ThemeImage& theme : m_themes)
            if (theme.themeId == id) {
                chosen = &theme;
                break;
            }
        // no built-in theme at all: nothing to draw
        m_image.imagePath = chosen ? chosen->imagePath : CString();
    }
}

void ThemePresenter::ResetCurrentTheme() {
    m_type.Empty();
    SOUI::ThemeMessageHandler::ClearThemeLoaded();
}

void ThemePresenter::ApplyTheme(IView* view) {
    if (!view) return;
    LoadCurrentTheme();
    ThemeData theme;
    theme.colors = m_colors;
    theme.image = m_image;
    if (m_type == u"color") view->SetTheme(theme, kThemeKindColor);
    else if (m_type == u"custom" || m_type == u"buildin") view->SetTheme(theme, kThemeKindImage);
}

void ThemePresenter::ApplyColorTheme(const ThemeColors& colors) {
    // The result is not used: when nothing can be stored, the choice still holds in the running
    // process until the theme is reset.
    Store({{kTypeKey, u"color"}, {kColor1Key, IntText(colors.color1)}, {kColor2Key, IntText(colors.color2)}});
    m_type = u"color";
    m_colors = colors;
    Broadcast(kThemeKindColor);
}

void ThemePresenter::ApplyBuildinTheme(const CString& themeId) {
    const ThemeImage* chosen = nullptr;
    for (const ThemeImage& theme : m_themes)
        if (theme.themeId == themeId) {
            chosen = &theme;
            break;
        }
    // Tested before anything is stored or changed, so an unknown id leaves both the settings and
    // the current theme as they were.
    if (!chosen) {
        KLOG_WARN(kThemeTag, u"no built-in theme %s", themeId);
        return;
    }
    Store({{kTypeKey, u"buildin"}, {kThemeIdKey, themeId}});
    m_type = u"buildin";
    m_image.imagePath = chosen->imagePath;
    Broadcast(kThemeKindImage);
}

bool ThemePresenter::SelectCustomTheme(const CString& path) {
    // only a picture the picture layer reads becomes the theme: anything else would leave the windows
    // with nothing to draw
    {
        // The enclosing scope releases the picture before its file is copied.
        Gdiplus::Image picture(path);
        if (picture.GetLastStatus() != Gdiplus::Ok || picture.GetWidth() == 0 || picture.GetHeight() == 0) {
            KLOG_ERROR(kThemeTag, u"could not read theme image:%s, status:%d", path, static_cast<int>(picture.GetLastStatus()));
            return false;
        }
    }
    const CString folder = CurrentUserOrEmpty().userFolder;
    const CString target = CustomImagePath();
    // SHCreateDirectoryExW makes missing parent folders as well. A failure shows in the copy
    // below, which then fails and is logged.
    if (!folder.IsEmpty() && GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) SHCreateDirectoryExW(nullptr, folder, nullptr);
    // FALSE lets the copy replace an existing file, which is needed because each custom picture
    // goes to the same name.
    if (folder.IsEmpty() || !CopyFileW(path, target, FALSE)) {
        KLOG_ERROR(kThemeTag, u"could not copy theme image.from:%s, to:%s.error:%d", path, target,
                   static_cast<int>(GetLastError()));
        return false;
    }
    Store({{kTypeKey, u"custom"}, {kImageNameKey, kCustomImageName}});
    m_type = u"custom";
    m_image.imagePath = target;
    Broadcast(kThemeKindImage);
    return true;
}

void ThemePresenter::Broadcast(int kind) {
    // Raised for colours as well, so a colour choice also cancels a picture still being read.
    // Example: a picture takes number 5 and a second choice makes g_choice 6; the first completion
    // finds 5 != 6 and sends nothing.
    const unsigned choice = ++g_choice;
    // a window made meanwhile loads the new theme itself
    SOUI::ThemeMessageHandler::ClearThemeLoaded();
    if (kind != kThemeKindImage) {
        Send(kind);
        return;
    }
    // the picture is decoded on the image thread, the windows get the theme once it is read; without
    // that thread the first window reads it
    struct Reading {
        CString path;
        SOUI::SAutoRefPtr<SOUI::IBitmap> picture;
    };
    auto reading = std::make_unique<Reading>();
    // A copy for the reading thread, since m_image may change on the user-interface thread in the
    // meantime.
    reading->path = m_image.imagePath;
    const int task = DispatchTask(
        GetModule<ITrdDispatch>(), LogicalThread::Settings, std::move(reading),
        [](Reading& r) { r.picture.Attach(SOUI::ThemeMessageHandler::ReadPicture(r.path)); }, LogicalThread::UI,
        [choice, kind](Reading& r) {
            // The presenter is reached through the global and not through a captured pointer,
            // because it may have been destroyed while the picture was read.
            if (!g_themePresenter || choice != g_choice) return;
            SOUI::ThemeMessageHandler::UsePictureReadAhead(r.path, r.picture);
            g_themePresenter->Send(kind);
        });
    if (!task) Send(kind);
}

void ThemePresenter::Send(int kind) {
    // This object lives on the stack and its address goes into the messages. That works because
    // SendMessageW returns only after the window has handled the message; a posted message would
    // find it gone.
    ThemeData theme;
    theme.colors = m_colors;
    theme.image = m_image;
    // the shared theme skins load the new theme with the first window that gets it
    SOUI::ThemeMessageHandler::ClearThemeLoaded();
    Reached reached{GetCurrentProcessId(), {}};
    EnumWindows(&CollectOwnWindow, reinterpret_cast<LPARAM>(&reached));
    // a window may end while another handles the theme: each is asked whether it is still there
    for (HWND hwnd : reached.windows)
        if (IsWindow(hwnd)) SendMessageW(hwnd, kThemeMessage, reinterpret_cast<WPARAM>(&theme), kind);
    // a picture read ahead that no window took is not kept
    SOUI::ThemeMessageHandler::UsePictureReadAhead(CString(), nullptr);
}

// ---- the theme window

void ThemePresenter::ShowView() {
    if (!m_view) {
        m_view = NewView<IThemeView>();
        if (!m_view) {
            KLOG_INFO(kThemeTag, u"no theme window");
            return;
        }
        // Connected before CreateView, so that a signal raised during creation is not missed.
        m_view->ReadySignal.Connect(this, &ThemePresenter::OnViewReady);
        m_view->SecondSignal.Connect(this, &ThemePresenter::OnViewClose);
        m_view->EventSignal.Connect(this, &ThemePresenter::OnViewEvent);
        m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
    }
    m_view->ActiveWindow();
}

void ThemePresenter::OnViewReady() {
    m_view->InitThemeInfo(m_themes);
    ApplyTheme(m_view);
}

void ThemePresenter::OnViewClose() { m_view->HideWindow(); }

void ThemePresenter::OnViewEvent(int kind, void* data) {
    // The pointer is untyped and kind alone decides the cast: ThemeColors for kColor, a CString
    // with the theme id for kBuildin, and a CString with the file path for kCustom. A sender has
    // to keep to these pairs.
    if (!data) return;
    switch (kind) {
        case IThemeView::kColor: ApplyColorTheme(*static_cast<const ThemeColors*>(data)); break;
        case IThemeView::kBuildin: ApplyBuildinTheme(*static_cast<const CString*>(data)); break;
        case IThemeView::kCustom: SelectCustomTheme(*static_cast<const CString*>(data)); break;
        default: break;
    }
}

void ApplyThemeToView(IView* view) { ThemePresenter::GetInstance()->ApplyTheme(view); }
