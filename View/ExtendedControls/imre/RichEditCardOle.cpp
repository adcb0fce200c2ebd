/*
 * Builds the cards, bars and small boxes that sit inside rich-edit text as windows made from
 * layouts. An object first collects its data from XML attributes or child nodes; InitOleWindow
 * then makes the window tree and fills child windows found by name. A later change, such as a
 * picture that arrives, writes to these windows or builds them again and, where the size changes,
 * tells the site. User actions leave through the host's NotifyObjEvent, with a code for what was
 * clicked.
 */
#include "View/ExtendedControls/imre/RichEditCardOle.h"

#include <algorithm>

#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/imre/RichEditOleHelpers.h"
#include "View/ExtendedControls/imre/RichEditFileOle.h"
#include "View/ExtendedControls/imre/RichEditImageOle.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "platform/soui/Render.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {


SStringW Utf8(const char* text) { return StringHelper::Utf8ToCString(text); }

void SetText(SWindow* root, const char16_t* name, const SStringW& text) {
    if (SWindow* w = root->FindChildByName(name)) w->SetWindowText(text);
}

SStringW Pos(const char16_t* format, int a, int b, int c, int d) {
    SStringW pos;
    pos.Format(format, a, b, c, d);
    return pos;
}

}  // namespace

void RegisterRichEditOles(RichEditObjFactory& factory) {
    factory.Register<RichEditImageOle>();
    factory.Register<RichEditVideoOle>();
    factory.Register<RichEditFileOle>();
    factory.Register<RichEditVoiceOle>();
    factory.Register<RichEditArticlesOle>();
    factory.Register<RichEditExtMsgOle>();
    factory.Register<RichEditReminderOle>();
    factory.Register<RichEditSeparatorBar>();
    factory.Register<RichEditFetchMoreOle>();
    factory.Register<RichEditMetaFileOle>();
}

void RichEditHostWideOle::UpdatePosition() {
    if (!m_site || !m_host) return;
    // Only the width follows the host; the height stays as the object set it. The extent is
    // updated before the site is told of the change.
    m_size.cx = RectWidth(m_host->GetHostRect());
    m_window.SetContainerRect(RECT());
    m_window.Place(MakeRect(0, 0, m_size.cx, m_size.cy));
    UpdateExtent(m_size);
    m_site->OnObjectViewChange(this);
}

// --- articles

RichEditArticlesOle::RichEditArticlesOle() {
    m_type = u"RichEditArticlesOle";
    m_layout = u"LAYOUT:MultiNewsOleLayout";
}

bool RichEditArticlesOle::InitFromXml(pugi::xml_node node) {
    for (pugi::xml_node a : node.children("article")) {
        Article article;
        article.id = Utf8(a.attribute("id").value());
        article.title = Utf8(a.attribute("title").value());
        article.description = Utf8(a.attribute("desc").value());
        article.imagePath = Utf8(a.attribute("image").value());
        // Says that a picture belongs to the article even while its path is still empty.
        // SetArticleImage fills the path later and refuses articles without this mark.
        article.hasImage = a.attribute("hasImage").as_int(0);
        m_articles.push_back(std::move(article));
    }
    for (pugi::xml_attribute attr : node.attributes()) SetAttribute(Utf8(attr.name()), Utf8(attr.value()));
    return true;
}

// Measured at scale 100 because BuildCard writes the result into dp positions and scales the
// card's total height itself.
int RichEditArticlesOle::DescriptionHeight() const {
    if (m_articles.empty()) return 0;
    // as wide as "TxtDescription" is drawn (the article's 334 less its margins of 15 on each side): a text
    // measured wider would wrap to more lines than it is given room for
    return MeasureText(m_articles.front().description, SFontDesc::Parse(u"size:12", 100), 334 - 2 * 15, DT_WORDBREAK)
        .cy;
}

bool RichEditArticlesOle::InitOleWindow(IRichEditObjHost* host) {
    // Set before the build, since BuildCard takes the host from the window while m_host is null.
    // Without articles nothing is built, yet the call succeeds.
    m_window.SetHost(host);
    if (!m_articles.empty()) BuildCard();
    return true;
}

// Makes the whole card anew from the article list and returns the number of articles. It runs from
// InitOleWindow and again when a picture arrives for which the card has no room yet.
int RichEditArticlesOle::BuildCard() {
    if (SWindow* first = m_window.GetWindow(GSW_FIRSTCHILD)) m_window.DestroyChild(first);
    m_layout = u"LAYOUT:MultiNewsOleLayout";
    const int d = DescriptionHeight();
    const int count = static_cast<int>(m_articles.size());
    if (count == 0) return 0;
    Article& head = m_articles.front();
    const bool headImage = head.hasImage && !head.imagePath.IsEmpty();
    // The first part plus 61 for each further article plus 11. A description 34 high and three
    // articles give 34 + 183 + 179 = 396, of which 34 + 229 = 263 are the first part. Without a
    // head picture both are 167 less: 229 and 96.
    int height = d + 61 * count + 179;
    if (!headImage) height -= 167;
    m_size = SIZE{OleScaled(344), OleScaled(height)};
    RichEditOleBase::InitOleWindow(m_host ? m_host : m_window.GetHost());

    SWindow* parent = m_window.FindChildByName(u"WndParent");
    SWindow* firstWnd = m_window.FindChildByName(u"WndFirstArticle");
    if (!parent || !firstWnd) return count;
    firstWnd->SetUserData(0);
    SetText(firstWnd, u"TxtTitle", head.title);
    SWindow* headImageWnd = firstWnd->FindChildByName(u"Image");
    head.imageWindow = headImageWnd ? headImageWnd->GetSwnd() : 0;
    int part = d + 62;
    if (headImage) {
        if (SWindow* bk = firstWnd->FindChildByName(u"WndImageBk")) {
            bk->SetAttribute(u"display", u"1");
            bk->SetVisible(true, false);
        }
        SetArticleSkin(headImageWnd, head.imagePath, true, 10000, 167);
        part = d + 229;
    } else if (SWindow* bk = firstWnd->FindChildByName(u"WndImageBk")) {
        bk->SetVisible(false, false);
    }
    // the card's parts follow each other down the card: the first one's height is set, its place follows
    SStringW partHeight;
    partHeight.Format(u"%ddp", part);
    firstWnd->SetAttribute(u"height", partHeight);
    if (SWindow* desc = firstWnd->FindChildByName(u"TxtDescription")) {
        // In pos syntax: 15dp from the left, 15dp below the previous sibling, 15dp short of the
        // right edge, and d high.
        desc->SetAttribute(u"pos", Pos(u"%ddp,[%ddp,-%ddp,@%ddp", 15, 15, 15, d));
        desc->SetWindowText(head.description);
    }
    firstWnd->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return OnArticleClick(e); });

    pugi::xml_document doc;
    pugi::xml_node row;
    // The further rows are made from the news_template element of the same layout, whose root may
    // lie under SOUI or at the top. When no template is found, row stays empty and the loop adds
    // nothing to the first article.
    if (SHostWnd::LoadLayout(m_layout, doc)) {
        pugi::xml_node root = doc.child("SOUI").child("root");
        if (!root) root = doc.child("root");
        row = root.child("window").child("news_template").child("window");
    }
    for (int i = 1; i < count && row; ++i) {
        Article& article = m_articles[static_cast<std::size_t>(i)];
        SWindow* w = parent->InsertChild(std::make_unique<SWindow>());
        w->InitFromXml(row);
        w->SetUserData(static_cast<ULONG_PTR>(i));
        SetText(w, u"TxtTitle", article.title);
        SWindow* image = w->FindChildByName(u"Image");
        article.imageWindow = image ? image->GetSwnd() : 0;
        if (article.hasImage && !article.imagePath.IsEmpty()) {
            SetArticleSkin(image, article.imagePath, false, 40, 40);
        } else {
            if (SWindow* title = w->FindChildByName(u"TxtTitle")) title->SetAttribute(u"pos", u"21dp, [0, -15dp, -0");
            if (SWindow* holder = w->FindChildByName(u"WndImage")) holder->SetVisible(false, false);
        }
        w->SubscribeEvent(EVT_CMD, [this](EventArgs* e) { return OnArticleClick(e); });
    }
    RelayoutWindow(parent);
    parent->RequestRelayout();
    m_window.UpdateChildrenPosition();
    return count;
}

// Loads the picture and centres it: the position starts at the parent's middle and the offset of
// -0.5 moves it back by half its own size, so a 100 x 60 picture reaches 50 to each side and 30 up
// and down. A null window or one that is not an image view is left alone.
void RichEditArticlesOle::SetArticleSkin(SWindow* window, const SStringW& path, bool first, int maxWidth, int maxHeight) {
    auto* image = dynamic_cast<SImageView*>(window);
    if (!image) return;
    auto* skin = new SAntialiasSkin;
    skin->SetMaxSize(maxWidth, maxHeight);
    if (first) skin->SetCorners(8, 8, 0, 0);
    skin->LoadFromFile(path);
    const SIZE size = skin->GetSkinSize();
    image->SetAttribute(u"pos", Pos(u"|0,|0,@%ddp,@%ddp", size.cx, size.cy, 0, 0));
    image->SetAttribute(u"offset", u"-0.5,-0.5");
    image->SetSkin(skin);
    // Gives up the reference from new, but only after the image view has been handed the skin.
    skin->Release();
}

// Puts in a picture that came after the card was made. The first article with the id gets it; an
// unknown id, an empty path or an article not marked hasImage changes nothing. If a picture was
// there already, only its skin is exchanged and the card keeps its size.
void RichEditArticlesOle::SetArticleImage(const SStringW& id, const SStringW& path) {
    if (path.IsEmpty()) return;
    auto it = std::find_if(m_articles.begin(), m_articles.end(), [&](const Article& a) { return a.id == id; });
    if (it == m_articles.end() || !it->hasImage) return;
    const bool placed = !it->imagePath.IsEmpty();
    it->imagePath = path;
    if (!placed) {
        // built without a place for the picture: built again with one, and laid out again in the text
        BuildCard();
        if (m_site) m_site->OnObjectViewChange(this);
        if (m_host) {
            // The card may lie inside other objects, whose layout depends on its height, so the
            // outermost one is laid out again.
            RichEditObj* outer = this;
            while (outer->GetParent()) outer = outer->GetParent();
            m_host->UpdateRichObj(outer);
        }
        return;
    }
    SWindow* window = SWindow::FromSwnd(it->imageWindow);
    if (!window) return;
    const bool first = it == m_articles.begin();
    SetArticleSkin(window, path, first, first ? 10000 : 40, first ? 167 : 40);
    RelayoutWindow(window);
    window->Invalidate();
}

// Finds the article by the index that BuildCard stored as the window's user data. A missing sender
// yields the count, which fails the range test, so no event goes out. The handler receives a
// pointer to the id inside m_articles, valid only while that list is unchanged; a handler that
// needs the id longer must copy it.
bool RichEditArticlesOle::OnArticleClick(EventArgs* e) {
    SWindow* sender = e->Sender();
    const std::size_t index = sender ? static_cast<std::size_t>(sender->GetUserData()) : m_articles.size();
    if (index < m_articles.size() && m_host)
        m_host->NotifyObjEvent(this, kReObjArticle, reinterpret_cast<WPARAM>(&m_articles[index].id), 0);
    return true;
}

// --- extension message card

RichEditExtMsgOle::RichEditExtMsgOle() {
    m_type = u"RichEditExtMsgOle";
    m_layout = u"LAYOUT:ExtentionMsgOle";
    m_size = SIZE{OleScaled(210), OleScaled(80)};
    m_selectable = false;
    UpdateExtent(m_size);
}

bool RichEditExtMsgOle::SetAttribute(const SStringW& name, const SStringW& raw) {
    const SStringW value = ResolveString(raw);
    if (name == u"icon") m_icon = value;
    else if (name == u"title") m_title = value;
    else if (name == u"desc") m_desc = value;
    else if (name == u"funcName") m_funcName = value;
    else return RichEditOleBase::SetAttribute(name, raw);
    return true;
}

bool RichEditExtMsgOle::InitOleWindow(IRichEditObjHost* host) {
    RichEditOleBase::InitOleWindow(host);
    if (SWindow* parent = m_window.FindChildByName(u"WndParent"))
        parent->SubscribeEvent(EVT_CMD, [this](EventArgs*) {
            if (m_host) m_host->NotifyObjEvent(this, kReObjExtCard, 0, 0);
            return true;
        });
    // Passes the object's own fields by reference, so SetContent must not clear a field before it
    // has read the argument.
    SetContent(m_icon, m_title, m_desc, m_funcName);
    return true;
}

// An empty icon keeps the present one, while empty texts do replace the old ones. The icon path is
// stored only if the layout has an icon window.
void RichEditExtMsgOle::SetContent(const SStringW& icon, const SStringW& title, const SStringW& desc, const SStringW& funcName) {
    if (SWindow* image = m_window.FindChildByName(u"ImgIcon"); image && !icon.IsEmpty()) {
        m_icon = icon;
        SetIconSkin(image);
        RelayoutWindow(image);
    }
    m_title = title;
    m_desc = desc;
    m_funcName = funcName;
    SetText(&m_window, u"LblTitle", m_title);
    SetText(&m_window, u"LblDescription", m_desc);
    SetText(&m_window, u"LblFunctionName", m_funcName);
    InvalidateOleWindow();
}

void RichEditExtMsgOle::SetIconSkin(SWindow* window) {
    auto* image = dynamic_cast<SImageView*>(window);
    if (!image) return;
    auto* skin = new SAntialiasSkin;
    skin->SetMaxSize(40, 40);
    skin->LoadFromFile(m_icon);
    const SIZE size = skin->GetSkinSize();
    image->SetAttribute(u"pos", Pos(u"5,5,@%ddp,@%ddp", size.cx, size.cy, 0, 0));
    image->SetSkin(skin);
    skin->Release();
}

// --- reminder

RichEditReminderOle::RichEditReminderOle() {
    m_type = u"RichEditReminderOle";
    m_layout = u"LAYOUT:RemainderOleLayout";
    m_maxWidth = m_maxHeight = OleScaled(150);
}

bool RichEditReminderOle::InitFromXml(pugi::xml_node node) {
    // every text and CDATA part: a text with "]]>" comes split across two sections
    std::string text;
    for (pugi::xml_node part : node.children())
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) text += part.value();
    m_text = Utf8(text.c_str());
    for (pugi::xml_attribute attr : node.attributes()) SetAttribute(Utf8(attr.name()), Utf8(attr.value()));
    return true;
}

bool RichEditReminderOle::SetAttribute(const SStringW& name, const SStringW& raw) {
    const SStringW value = ResolveString(raw);
    // The three colours share one path: the value is parsed only to check it and then kept as text
    // for the label. An empty or unreadable colour returns false and leaves the old one.
    SStringW* colour = name == u"color-border" ? &m_border : name == u"color-bkgnd" ? &m_bkgnd : name == u"color-text" ? &m_color : nullptr;
    if (colour) {
        SColor parsed = 0;
        if (value.IsEmpty() || !ParseColor(value, parsed)) return false;
        *colour = value;
    } else if (name == u"border-width") {
        m_borderWidth = OleInt(value);
    } else if (name == u"font") {
        m_font = value;
    } else if (name == u"max-size") {
        int size[2] = {0, 0};
        if (StringHelper::ScanCommaInts(value, size, 2) != 2) return false;
        m_maxWidth = size[0];
        m_maxHeight = size[1];
    } else if (name == u"height") {
        m_height = OleInt(value);
    } else {
        return RichEditOleBase::SetAttribute(name, raw);
    }
    return true;
}

// A set height replaces the measured one before the border is added, and the limits come last.
// Text of 80 x 16 with border 2 and height 30 gives 84 x 34, or less where a limit is smaller.
SIZE RichEditReminderOle::MeasureSize() const {
    SIZE size = MeasureText(m_text, SFontDesc::Parse(m_font, 100));
    if (m_height > 0) size.cy = m_height;
    size.cx = std::min<LONG>(size.cx + 2 * m_borderWidth, m_maxWidth);
    size.cy = std::min<LONG>(size.cy + 2 * m_borderWidth, m_maxHeight);
    return size;
}

// Measured only here, because text, font, border and limits arrive after the constructor, through
// InitFromXml and SetAttribute.
bool RichEditReminderOle::InitOleWindow(IRichEditObjHost* host) {
    m_size = MeasureSize();
    UpdateExtent(m_size);
    RichEditOleBase::InitOleWindow(host);
    if (SWindow* label = m_window.FindChildByName(u"LblText")) {
        label->SetWindowText(m_text);
        label->SetAttribute(u"font", m_font);
        if (!m_color.IsEmpty()) label->SetAttribute(u"colorText", m_color);
        if (!m_border.IsEmpty()) label->SetAttribute(u"colorBorder", m_border);
        if (!m_bkgnd.IsEmpty()) label->SetAttribute(u"colorBkgnd", m_bkgnd);
        SStringW margin;
        margin.Format(u"%d,%d,%d,%d", m_borderWidth, m_borderWidth, m_borderWidth, m_borderWidth);
        label->SetAttribute(u"margin", margin);
        m_window.UpdateChildrenPosition();
    }
    return true;
}

SStringW RichEditReminderOle::GetContentXml() {
    SStringW body = m_text;
    // A CDATA section cannot hold its own end mark, so the mark is cut after its two brackets: for
    // a]]>b one section ends with a]] and the next begins with >b.
    body.Replace(u"]]>", u"]]]]></text><text><![CDATA[>");
    return u"<text><![CDATA[" + body + u"]]></text>";
}

// --- divider and fetch bar

bool RichEditSeparatorBar::InitOleWindow(IRichEditObjHost* host) {
    RichEditOleBase::InitOleWindow(host);
    TranslateOleTexts(&m_window);
    // Comes after the layout's own texts are translated, so that a key from the text attribute has
    // the last word on the label.
    ShowLabelKey();
    return true;
}

bool RichEditSeparatorBar::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name != u"text") return RichEditHostWideOle::SetAttribute(name, value);
    m_labelKey = ResolveString(value);
    ShowLabelKey();
    return true;
}

void RichEditSeparatorBar::ShowLabelKey() {
    SWindow* label = m_window.FindChildByName(u"LblDescription");
    SApplication* app = SApplication::getSingletonPtr();
    if (m_labelKey.IsEmpty() || !label || !app || !app->GetTranslator()) return;
    label->SetWindowText(app->GetTranslator()->tr(m_labelKey, u"ChatViewCtx"));
}

SStringW RichEditSeparatorBar::GetLabelText() {
    SWindow* label = m_window.FindChildByName(u"LblDescription");
    return label ? label->GetWindowText(true) : SStringW();
}

RichEditSeparatorBar::RichEditSeparatorBar() {
    m_type = u"RichEditSeparatorBar";
    m_layout = u"LAYOUT:SeperatorOleLayout";
    m_size = SIZE{OleScaled(95), OleScaled(25)};
    UpdateExtent(m_size);
}


RichEditFetchMoreOle::RichEditFetchMoreOle() {
    m_type = u"RichEditFetchMoreOle";
    m_layout = u"LAYOUT:FetchMoreOleLayout";
    m_size = SIZE{OleScaled(95), OleScaled(25)};
    UpdateExtent(m_size);
}


bool RichEditFetchMoreOle::InitOleWindow(IRichEditObjHost* host) {
    RichEditOleBase::InitOleWindow(host);
    TranslateOleTexts(&m_window);
    // Ties a click on a named link to an action; a link that the layout lacks is skipped. The
    // action is captured by copy because the handler outlives this call.
    auto on = [this](const char16_t* link, auto action) {
        if (SWindow* w = m_window.FindChildByName(link)) w->SubscribeEvent(EVT_CMD, [this, action](EventArgs*) {
                action(this);
                return true;
            });
    };
    // The bar changes before the event goes out, so a handler that has its answer at once can
    // switch the bar again and its choice stays.
    on(u"LnkFetchMore", [](RichEditFetchMoreOle* self) {
        self->ShowLoading();
        if (self->m_host) self->m_host->NotifyObjEvent(self, kReObjFetchMore, 0, 0);
    });
    on(u"LnkSyncMore", [](RichEditFetchMoreOle* self) {
        self->ShowLoading();
        if (self->m_host) self->m_host->NotifyObjEvent(self, kReObjFetchMore3, 0, 0);
    });
    on(u"LnkOpenHistory", [](RichEditFetchMoreOle* self) {
        self->ShowOpenHistory();
        if (self->m_host) self->m_host->NotifyObjEvent(self, kReObjFetchMore2, 0, 0);
    });
    return true;
}

// Shows the one group whose text equals the name and hides the other two; a null name hides all
// three. The spinner is stopped and hidden each time, so leaving the loading state needs no
// further step.
void RichEditFetchMoreOle::ShowGroup(const char16_t* name, State state) {
    m_state = state;
    for (const char16_t* group : {u"WndFetchMore", u"WndSyncMore", u"WndOpenHistory"})
        if (SWindow* w = m_window.FindChildByName(group)) w->SetVisible(name && SStringW(group) == name);
    if (auto* spinner = m_window.FindChildByName2<SImageView>(u"ImgLoadingMore")) {
        spinner->StopAnimation();
        spinner->SetVisible(false);
    }
}

void RichEditFetchMoreOle::ShowFetchMore() { ShowGroup(u"WndFetchMore", kMore); }
void RichEditFetchMoreOle::ShowSyncMore() { ShowGroup(u"WndSyncMore", kSyncMore); }
void RichEditFetchMoreOle::ShowOpenHistory() { ShowGroup(u"WndOpenHistory", kOpenHistory); }

// Hides the parent window and leaves m_state alone. The Show methods switch only the groups and
// the spinner, so they do not bring the parent back.
void RichEditFetchMoreOle::HideBar() {
    if (SWindow* bar = m_window.FindChildByName(u"WndParent")) bar->SetVisible(false);
}

// ShowGroup has to come first, since it stops and hides the spinner that is started below. Without
// a spinner window or loading skin the state is still kLoading, with no group shown.
void RichEditFetchMoreOle::ShowLoading() {
    ShowGroup(nullptr, kLoading);
    auto* spinner = m_window.FindChildByName2<SImageView>(u"ImgLoadingMore");
    SApplication* app = SApplication::getSingletonPtr();
    auto* skin = app ? dynamic_cast<SAntialiasSkin*>(app->GetSkin(u"image.re.loading", 100)) : nullptr;
    if (!spinner || !skin) return;
    spinner->SetSkin(skin);
    spinner->SetVisible(true);
    spinner->StartAnimation();
}

// --- metafile

RichEditMetaFileOle::RichEditMetaFileOle() {
    m_type = u"RichEditMetaFileOle";
    m_layout = u"LAYOUT:MetaFileOleLayout";
    m_size = SIZE{OleScaled(45), OleScaled(65)};
    UpdateExtent(m_size);
}

bool RichEditMetaFileOle::SetAttribute(const SStringW& name, const SStringW& raw) {
    const SStringW value = ResolveString(raw);
    if (name == u"file") m_file = value;
    else if (name == u"font") m_font = value;
    else return RichEditOleBase::SetAttribute(name, raw);
    return true;
}

bool RichEditMetaFileOle::InitOleWindow(IRichEditObjHost* host) {
    RichEditOleBase::InitOleWindow(host);
    SetFile(m_file);
    return true;
}

void RichEditMetaFileOle::SetFile(const SStringW& path) {
    m_file = path;
    // The later of the two kinds of slash counts: in a/b\c.txt they stand at 1 and 3, so the name
    // starts at 4. With neither, the result is negative and the whole path is the name.
    const int slash = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
    const SStringW name = slash < 0 ? path : path.Mid(slash + 1);
    SetText(&m_window, u"LblFileName", name);
    if (auto* icon = m_window.FindChildByName2<SImageView>(u"ImgFile")) {
        if (SAntialiasSkin* skin = GetFileIconSkin(path)) {
            icon->SetSkin(skin);
            skin->Release();
        }
    }
    // The box is as wide as the name plus 10, within 45 to 120: a name of 20 gives 45, 60 gives 70
    // and 200 gives 120.
    const int measured = MeasureText(name, SFontDesc::Parse(m_font, 100)).cx + 10;
    m_size.cx = std::clamp(measured, 45, 120);
    UpdateExtent(m_size);
    m_window.SetContainerRect(RECT());
    m_window.Place(MakeRect(0, 0, m_size.cx, m_size.cy));
    if (m_site) m_site->OnObjectViewChange(this);
}

LRESULT RichEditMetaFileOle::ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    // The base class sees the message first and its result is returned in any case; a double-click
    // is then marked as handled even if there is no host to tell.
    LRESULT result = RichEditOleBase::ProcessMessage(msg, wParam, lParam, handled);
    if (msg == WM_LBUTTONDBLCLK) {
        if (m_host) m_host->NotifyObjEvent(this, kReObjMetaFile, 0, 0);
        handled = true;
    }
    return result;
}

SStringW RichEditMetaFileOle::GetContentXml() {
    // Without a file there is no element at all. The path is escaped because it stands inside a
    // quoted attribute.
    if (m_file.IsEmpty()) return SStringW();
    return u"<metafile file=\"" + XmlHelper::EscapeXml(m_file) + u"\" />";
}

}  // namespace SOUI
