#pragma once
// The theme window: a native window of the UI library on the layout "ThemeWindowLayout" (no page). It
// implements IThemeView for the theme presenter: InitThemeInfo lays the built-in themes' previews out as
// tiles in a grid of four columns (a preview that cannot be read leaves its cell empty), followed by the
// button that adds a picture of the user's, and fits the window's height to the grid's rows; the row of
// 18 colour tiles sits below. A click on a tile raises the presenter's event (kColor with the tile's
// colour twice, kBuildin with the theme's id, kCustom with the chosen picture). Closing only asks the presenter (SecondSignal), which hides it.
// User-interface thread only; the object goes a moment after its window.
#include "Presenter/Set/IThemeView.h"
#include "View/PageWindow/PageWindow.h"
#include "base/xml/XmlHelper.h"

namespace SOUI {

class CThemeDlg : public PageWindow<IThemeView> {
public:
    static const PageSpec kSpec;
    // User data of the tiles.
    static constexpr ULONG_PTR kColorTile = 1000;
    static constexpr ULONG_PTR kPreviewTile = 2000;
    // The grid: cells of 186 x 126 dp holding tiles of 180 x 120 dp, 10 dp from the cell's corner.
    static constexpr int kColumns = 4;
    static constexpr int kCellWidth = 186;
    static constexpr int kCellHeight = 126;
    // The grid's height in dp: its rows, with 10 dp above the first tile and below the last.
    static constexpr int GridHeight(int rows) { return rows * kCellHeight + 14; }
    static constexpr UINT_PTR kPictureTimer = 1567;

    CThemeDlg();
    ~CThemeDlg() override;

    // IThemeView
    void InitThemeInfo(const std::vector<ThemeImage>& themes) override;
    void ActiveWindow() override;
    void HideWindow() override;

    // The grid's layout text for the themes whose previews could be had ("<window ...>...</window>").
    // `hasPreview` tells whether a theme's preview skin is there (loading it when missing); `rows`, when
    // given, receives the grid's number of rows.
    template <class HasPreview>
    static SStringW GridXml(const std::vector<ThemeImage>& themes, HasPreview hasPreview, int* rows = nullptr);
    // The picture chooser, as the add button runs it.
    void ChooseCustomImage();
    // The desktop's "Open" dialog for a theme's picture (jpg, jpeg, png, bmp); true with the path.
    static bool ChoosePicture(CString& path);

protected:
    void OnCloseRequest() override { SecondSignal.Emit0(); }
    bool _HandleEvent(EventArgs* evt) override;

private:
    // The theme's preview as skin "<id>_preview" of the built-in pool, loaded once; false when the file
    // cannot be read.
    static bool EnsurePreviewSkin(const ThemeImage& theme);
    // The window grows or shrinks, about its middle, until the grid's container holds `rows` rows.
    void FitToGrid(int rows);
};

template <class HasPreview>
SStringW CThemeDlg::GridXml(const std::vector<ThemeImage>& themes, HasPreview hasPreview, int* rows) {
    SStringW xml = u"<window pos=\"0,0,-0,-0\">";
    int column = 0;
    int row = 0;
    int counter = 1;
    for (const ThemeImage& theme : themes) {
        if (!hasPreview(theme)) {
            // its cell stays empty
            ++counter;
            continue;
        }
        xml.AppendFormat(u"<window skin=\"%s_preview\" pos=\"%ddp,%ddp,@%ddp,@%ddp\"><imgbtn name=\"%s\" data=\"2000\" "
                         u"skin=\"skin.theme.btn.hover\" pos=\"0,0,-0,-0\" /></window>",
                         XmlHelper::EscapeXml(theme.themeId), column * kCellWidth + 10, row * kCellHeight + 10, 180, 120,
                         XmlHelper::EscapeXml(theme.themeId));
        row = counter / kColumns;
        column = counter % kColumns;
        ++counter;
    }
    xml.AppendFormat(u"<imgbtn name=\"BtnSetCustomTheme\" skin=\"skin.theme.btn.add\" pos=\"%ddp,%ddp,@%ddp,@%ddp\" />",
                     column * kCellWidth + 10, row * kCellHeight + 10, 180, 120);
    if (rows) *rows = row + 1;
    return xml + u"</window>";
}

}  // namespace SOUI
