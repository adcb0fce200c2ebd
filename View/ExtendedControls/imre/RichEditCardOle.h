#pragma once
// The card, notice and marker objects of the IM rich edit: news articles of a public account
// ("articles"), an extension message card ("extMsg"), a line of notice text ("remainder"), the divider
// before earlier messages ("split"), the bar that fetches older messages ("fetchmore") and a file
// dropped into the input ("metafile"). UI thread only.
#include <vector>

#include "View/ExtendedControls/imre/RichEditOle.h"

namespace SOUI {

class SAntialiasSkin;
class EventArgs;

class RichEditArticlesOle : public RichEditOleBase {
    SOUI_CLASS_NAME(RichEditArticlesOle, u"articles")

public:
    struct Article {
        SStringW title, description, id, imagePath;
        int hasImage = 0;
        SWND imageWindow = 0;
    };

    RichEditArticlesOle();
    // The "article" children, then the element's attributes.
    bool InitFromXml(pugi::xml_node node) override;
    bool InitOleWindow(IRichEditObjHost* host) override;
    // Builds the card of the articles; their count.
    int BuildCard();
    // A downloaded picture of the article `id` (a card built before it came is built again around it).
    void SetArticleImage(const SStringW& id, const SStringW& path);
    const std::vector<Article>& GetArticles() const { return m_articles; }
    // The first article's description height (word-wrapped at 334 pixels, font size 12).
    int DescriptionHeight() const;

private:
    bool OnArticleClick(EventArgs* e);
    void SetArticleSkin(SWindow* window, const SStringW& path, bool first, int maxWidth, int maxHeight);

    std::vector<Article> m_articles;
};

class RichEditExtMsgOle : public RichEditOleBase {
    SOUI_CLASS_NAME(RichEditExtMsgOle, u"extMsg")

public:
    RichEditExtMsgOle();
    // "icon", "title", "desc", "funcName".
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitOleWindow(IRichEditObjHost* host) override;
    // The card's texts, and its icon when a picture file is given (at most 40 × 40).
    void SetContent(const SStringW& icon, const SStringW& title, const SStringW& desc, const SStringW& funcName);

private:
    void SetIconSkin(SWindow* image);
    SStringW m_icon, m_title, m_desc, m_funcName;
};

class RichEditReminderOle : public RichEditOleBase {
    SOUI_CLASS_NAME(RichEditReminderOle, u"remainder")

public:
    RichEditReminderOle();
    // The element's text, then its attributes.
    bool InitFromXml(pugi::xml_node node) override;
    // "color-border", "color-bkgnd", "color-text" (an empty value fails), "border-width", "font",
    // "max-size", "height".
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitOleWindow(IRichEditObjHost* host) override;
    // A "text" element holding the text in CDATA (a "]]>" splits it across two such elements).
    SStringW GetContentXml() override;
    // The size before the tree is built: the text measured (or the fixed height), the border twice,
    // limited to the maximum size.
    SIZE MeasureSize() const;
    SStringW GetText() const { return m_text; }

private:
    SStringW m_text, m_font = u"size:12dp";
    SStringW m_border, m_bkgnd, m_color;  // as given, each a colour ParseColor reads
    int m_borderWidth = 0, m_height = 0, m_maxWidth, m_maxHeight;
};

// The divider and the fetch bar: as wide as the host, once the text services hold them.
class RichEditHostWideOle : public RichEditOleBase {
public:
    void UpdatePosition() override;
};

class RichEditSeparatorBar : public RichEditHostWideOle {
    SOUI_CLASS_NAME(RichEditSeparatorBar, u"split")

public:
    RichEditSeparatorBar();
    // "text": the key of the label's text ("todayLine"), shown translated in place of "splitLine".
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitOleWindow(IRichEditObjHost* host) override;
    SStringW GetLabelText();

private:
    void ShowLabelKey();
    SStringW m_labelKey;
};

class RichEditFetchMoreOle : public RichEditHostWideOle {
    SOUI_CLASS_NAME(RichEditFetchMoreOle, u"fetchmore")

public:
    enum State { kMore = 0, kSyncMore = 1, kLoading = 2, kOpenHistory = 3 };

    RichEditFetchMoreOle();
    bool InitOleWindow(IRichEditObjHost* host) override;
    void ShowFetchMore();
    void ShowSyncMore();
    void ShowOpenHistory();
    void ShowLoading();
    // Hides the whole bar (its state stays).
    void HideBar();
    int GetState() const { return m_state; }

private:
    void ShowGroup(const char16_t* name, State state);
    int m_state = kMore;
};

class RichEditMetaFileOle : public RichEditOleBase {
    SOUI_CLASS_NAME(RichEditMetaFileOle, u"metafile")

public:
    RichEditMetaFileOle();
    // "file", "font".
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitOleWindow(IRichEditObjHost* host) override;
    LRESULT ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    SStringW GetContentXml() override;
    void SetFile(const SStringW& path);
    SStringW GetFilePath() const { return m_file; }

private:
    SStringW m_file, m_font = u"size:12";
};

// Makes the factory know the elements of the embedded objects.
void RegisterRichEditOles(RichEditObjFactory& factory);

}  // namespace SOUI
