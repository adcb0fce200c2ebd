#pragma once
// What the rich edit's text services hold besides text: embedded objects, and the host callback that
// decides what may be inserted, what offered data becomes and what a copy puts on the clipboard.
// Everything here is used on the UI thread only.
#include "platform/soui/NativeWindow.h"
#include "platform/soui/Render.h"
#include "platform/soui/richedit/RichEditDefs.h"

namespace SOUI {

class IRichObject;

// What an embedded object tells the text services that hold it.
class IRichObjectSite {
public:
    // The object's look or extent changed: the text services lay its line out again when the extent
    // differs and redraw it.
    virtual void OnObjectViewChange(IRichObject* object) = 0;

protected:
    ~IRichObjectSite() = default;
};

// An object embedded in the text: one character (U+FFFC) for selection, deletion, copy and undo, laid
// out inline with its extent and drawn by itself. The text services hold one reference from the
// insertion until they are done with it (deleted and out of the undo history, or the control is gone);
// Close is called once just before that reference is released.
class IRichObject : public IObjRef {
public:
    // The size taken in the line, in pixels.
    virtual SIZE GetExtent() = 0;
    // Draws the object into `rt` at `rc` (the host window's coordinates, the extent's size); the target
    // is clipped to the text area.
    virtual void Draw(SRenderTarget* rt, const RECT& rc) = 0;
    // The type the host callback is asked about before insertion.
    virtual SStringW GetObjectType() = 0;
    // Where the object reports changes of its view; null when the text services let it go.
    virtual void SetSite(IRichObjectSite* site) = 0;
    virtual void Close() = 0;
};

// An embedded object and its place, as enumerated in text order.
struct RichObjectInfo {
    int cp = -1;
    IRichObject* object = nullptr;  // not a new reference
    DWORD flags = 0;                // REO_ flags
};

// What the host callback answers for offered data.
enum class DataAccept {
    Acceptable,    // a query only: the data can be taken
    Handled,       // the callback took it (inserted what it made of it): nothing more happens
    InsertAsText,  // not handled: the text services insert the offered text themselves
    Refused,       // nothing is inserted
};

// The host's say over the text services (without one every object is taken, offered data is inserted as
// text and copies put the plain text on the clipboard).
class IRichEditCallback {
public:
    virtual ~IRichEditCallback() = default;
    // May an object of this type be inserted.
    virtual bool QueryInsertObject(IRichObject* object) = 0;
    // Data offered by a paste (RECO_PASTE) or a drop (RECO_DROP); `really` false asks only whether it
    // could be taken. Called also while the control is read-only: the callback decides.
    virtual DataAccept QueryAcceptData(const ClipboardData& data, UINT operation, bool really) = 0;
    // The data a copy, cut or drag (RECO_) of `range` puts on the clipboard; false lets the text
    // services put the range's plain text.
    virtual bool GetClipboardData(const CHARRANGE& range, UINT operation, ClipboardData& out) = 0;
};

}  // namespace SOUI
