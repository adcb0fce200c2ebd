#pragma once
// A second emoticon picker, drawn with native controls: four panels of paged cells (emoji, built-in
// smileys, customised and favourite emoticons), shown and hidden like the page picker. Its pictures
// are turned into skins by the image cache first (AsyncLoadSmileys), each under its record's skin name,
// which is also the name a click reports. Registered as a view; no presenter of the client opens it.
// Event(code, argument): 0 initialised (null), 1 a cell clicked (SmileyClick*), 2 closed without a
// choice (null). User-interface thread only.
#include <vector>

#include "Presenter/Base/IView.h"
#include "base/CString.h"
#include "base/Signal.h"

namespace SMILEY {

struct SmileyRecord {
    CString file;       // the picture
    CString name;
    CString code;
    CString extra;
    CString signature;  // the skin name the picture is cached under
};

// Groups: 0 emoji ("ViewDefIcons"), 1 built-in ("ViewBuildinIcons"), 2 customised ("ViewCustomizedIcons"),
// 3 favourites ("ViewPrivateIcons").
struct SmileyClick {
    int group = 0;
    CString name;  // the cell's skin name
};

class ISmileyView : public IView {
public:
    static constexpr int kInitialised = 0;
    static constexpr int kClicked = 1;
    static constexpr int kClosed = 2;

    Signal<int, void*> Event;

    virtual ~ISmileyView() = default;
    // Queues the pictures of the records with a skin name (the others are logged).
    virtual void AsyncLoadSmileys(const std::vector<SmileyRecord>& records) = 0;
    // Fill the current panel with pages of the records' cells.
    virtual void ShowBuildinSmileys(const std::vector<SmileyRecord>& records) = 0;
    virtual void ShowEmojiSmileys(const std::vector<SmileyRecord>& records) = 0;
    virtual void ShowCustomizedSmileys(const std::vector<SmileyRecord>& records) = 0;
    virtual void ShowFavoriteSmileys(const std::vector<SmileyRecord>& records) = 0;
    // As the page picker: centred on x with its bottom at y, inside the work area; hidden again.
    virtual void ShowEmoticons(int x, int y) = 0;
    virtual void HideEmoticons() = 0;
};

}  // namespace SMILEY
