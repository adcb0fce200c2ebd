#pragma once
// Skins: named drawings of a window's background by state (normal, hover, pushed, disabled; checked ones
// after them), kept in the application's skin pool. Images come from the resource providers through the
// image layer; sizes given at scale 100 follow the scale the skin is asked for.
#include <atomic>
#include <map>
#include <utility>

#include "platform/soui/Render.h"
#include "platform/soui/SouiBase.h"

namespace SOUI {

// Registered classes report their XML class name through a static GetClassName().
#define SOUI_CLASS_NAME(cls, name)                                  \
public:                                                            \
    static const char16_t* GetClassName() { return name; }         \
    const char16_t* GetObjectClass() const override { return name; }

class SObject {
public:
    virtual ~SObject() = default;
    virtual const char16_t* GetObjectClass() const = 0;
    // True when the attribute was understood.
    virtual bool SetAttribute(const SStringW& name, const SStringW& value);
};

// Window states, combined.
enum : DWORD {
    WndState_Normal = 0,
    WndState_Hover = 1,
    WndState_PushDown = 2,
    WndState_Check = 4,
    WndState_Invisible = 8,
    WndState_Disable = 16,
};

// The column of a skin for a window state: normal 0, hover 1, pushed 2, disabled 3, and the same
// four again for checked windows when the skin has them.
int SkinStateIndex(DWORD state);

// Skins are shared by reference: a pool holds one, and so does a window that keeps a skin beyond the
// pool's say (an icon, a picture of the image cache). A new skin holds one reference, its maker's; the
// last Release deletes it. References may move between threads (a skin made on a worker is handed over).
class ISkinObj : public SObject {
public:
    long AddRef() { return ++m_refs; }
    long Release() {
        long left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    virtual SStringW GetName() const { return m_name; }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    int GetScale() const { return m_scale; }
    void SetScale(int scale) { m_scale = scale; }
    // Draws state `state` (a column index, see SkinStateIndex) into `rc`.
    virtual void Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha = 255) const;
    // The natural size at the skin's scale (0 x 0 for skins without one).
    virtual SIZE GetSkinSize() const { return SIZE(); }
    virtual int GetStates() const { return 1; }

protected:
    int Scaled(int v) const { return (v * m_scale + 50) / 100; }
    SStringW m_name;
    int m_scale = 100;

private:
    std::atomic<long> m_refs{1};
};

// The library's built-in skin pool: skins keyed by (name, scale), each entry holding one reference.
// The program registers skins here at run time (the image cache's pictures) and removes them again.
// User-interface thread only.
class SSkinPool {
public:
    SSkinPool() = default;
    ~SSkinPool();
    SSkinPool(const SSkinPool&) = delete;
    SSkinPool& operator=(const SSkinPool&) = delete;

    // Takes over one reference the caller gives; an entry already under the key is released first.
    // False (and nothing taken) for a null skin or an empty name.
    bool AddKeyObject(const SStringW& name, int scale, ISkinObj* skin);
    bool HasKey(const SStringW& name, int scale) const;
    // The entry (name, scale); else (name, 100); else the first entry of the name at any scale. No
    // reference is added.
    ISkinObj* GetSkin(const SStringW& name, int scale) const;
    // Releases the entry's reference; false when there is no such key.
    bool RemoveKeyObject(const SStringW& name, int scale);
    std::size_t GetCount() const { return m_skins.size(); }

private:
    std::map<std::pair<SStringW, int>, ISkinObj*> m_skins;
};

// A skin drawn from one image holding `states` columns (rows with vertical="1").
class SSkinImgList : public ISkinObj {
    SOUI_CLASS_NAME(SSkinImgList, u"imglist")

public:
    ~SSkinImgList() override;
    // "src" ("type:name" of a resource, or "file:" and a path), "states", "vertical".
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // Takes a reference.
    void SetImage(IBitmap* image);
    IBitmap* GetImage() const { return m_image; }
    int GetStates() const override { return m_states; }
    void SetStates(int states) { m_states = states; }
    void Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha = 255) const override;
    SIZE GetSkinSize() const override;

protected:
    RECT StateRect(int state) const;
    IBitmap* m_image = nullptr;
    int m_states = 1;
    bool m_vertical = false;
};

// An image list whose pictures are nine-patches: "margin" (left,top,right,bottom in image pixels) keep
// their size, the rest stretches, or repeats with "tile".
class SSkinImgFrame : public SSkinImgList {
    SOUI_CLASS_NAME(SSkinImgFrame, u"imgframe")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha = 255) const override;

private:
    RECT m_margin;
    bool m_tile = false;  // edges and middle repeat instead of stretching
};

// A two-colour gradient: "colorFrom", "colorTo", "dir" ("horz" or "vert").
class SSkinGradation : public ISkinObj {
    SOUI_CLASS_NAME(SSkinGradation, u"gradation")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha = 255) const override;
    void SetColors(SColor from, SColor to) {
        m_from = from;
        m_to = to;
    }
    SColor GetColorFrom() const { return m_from; }
    SColor GetColorTo() const { return m_to; }

private:
    SColor m_from = kColorNone, m_to = kColorNone;
    bool m_vertical = false;
};

// Plain colours by state: "normal", "hover", "pushed", "disable", and "checked" for a checked window in any
// state; "radius" rounds the corners.
class SSkinColorRect : public ISkinObj {
    SOUI_CLASS_NAME(SSkinColorRect, u"colorrect")

public:
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    void Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha = 255) const override;
    int GetStates() const override { return 4; }

private:
    SColor m_colors[4] = {kColorNone, kColorNone, kColorNone, kColorNone};
    SColor m_checked = kColorNone;  // "checked": every state of a checked window
    int m_radius = 0;
};

// Base of scroll-bar skins: part codes 0/1 are the arrows, 2/3 the rail (page up/down), and the rest
// the library's own.
class SSkinScrollbar : public SSkinImgList {
    SOUI_CLASS_NAME(SSkinScrollbar, u"scrollbar")

public:
    enum Part { kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumb = 4 };
    virtual bool HasArrow() const { return true; }
    virtual int GetIdealSize() const;
    virtual RECT GetPartRect(int part, int state, bool vertical) const;
    // Draws a part of the bar; without an image the library's own flat look.
    void DrawPart(SRenderTarget* rt, const RECT& rc, int part, int state, bool vertical) const;
};

}  // namespace SOUI
