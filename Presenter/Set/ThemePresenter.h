#pragma once
// The look of the client's windows: a gradient of two colours, one of the built-in pictures of the
// installation's "res/theme/config.xml", or a picture of the user's own (copied to "CustomThemeImage" in
// the user's data folder). The current theme is kept in the per-user "config.ini" (Theme.type,
// Theme.color1, Theme.color2, Theme.themeId, Theme.imageName), read the first time a view asks for it;
// a new choice is written first, then sent synchronously as kThemeMessage to every top-level window of
// this process (windows of other processes and child windows get nothing). A picture is decoded on the
// image thread first (the windows get it from the next turn on); a later choice made meanwhile wins.
//
// One object for the process: the application makes it at start-up (GetInstance, LoadBuildinThemes)
// and destroys it at shutdown, after the main presenter. User-interface thread only.
#include <vector>

#include "Presenter/Base/ThemeImage.h"
#include "base/CString.h"

class IView;
class IThemeView;

class ThemePresenter {
public:
    // Made when missing.
    static ThemePresenter* GetInstance();
    static void DestroyInstance();
    ~ThemePresenter();

    // Reads the built-in themes, in file order; an unreadable file leaves the list empty (logged).
    void LoadBuildinThemes();
    std::vector<ThemeImage> GetBuildinThemes() const { return m_themes; }

    // Gives the view the current theme (read from the user's settings the first time).
    void ApplyTheme(IView* view);
    // A new theme for the whole process. A built-in id that the list lacks changes nothing; so does a
    // custom picture that cannot be read as a picture or copied (false, logged).
    void ApplyColorTheme(const ThemeColors& colors);
    void ApplyBuildinTheme(const CString& themeId);
    bool SelectCustomTheme(const CString& path);
    // The user signed in (again): the next ApplyTheme reads that user's stored theme.
    void ResetCurrentTheme();

    // The theme window: made on first use, shown and brought to the front; closing only hides it.
    void ShowView();

    // The current theme: its type ("color", "custom", "buildin"; empty until read), colours and picture.
    const CString& CurrentType() const { return m_type; }
    const ThemeColors& CurrentColors() const { return m_colors; }
    const ThemeImage& CurrentImage() const { return m_image; }
    // The file a custom picture is copied to: the user's data folder + "CustomThemeImage".
    static CString CustomImagePath();

private:
    ThemePresenter() = default;
    void LoadCurrentTheme();
    // Reads the chosen picture ahead (image kind), then sends.
    void Broadcast(int kind);
    void Send(int kind);
    void OnViewReady();
    void OnViewClose();
    void OnViewEvent(int kind, void* data);

    CString m_type;
    ThemeColors m_colors;
    ThemeImage m_image;
    std::vector<ThemeImage> m_themes;
    IThemeView* m_view = nullptr;
};

// The handler presenters run when their view reports it was created: the theme presenter (made when
// missing) applies the current theme to the view.
void ApplyThemeToView(IView* view);
