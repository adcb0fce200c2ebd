#pragma once
// Controls and skins of the UI library, kept as objects in memory: each class has an XML class name
// under which the library's factories create it, takes attributes from XML, follows the display scale
// and paints into a render target.
#include <memory>
#include <vector>

#include "platform/soui/Render.h"
#include "platform/soui/SouiBase.h"

namespace SOUI {

// Registered classes report their XML class name through a static GetClassName().
#define SOUI_CLASS_NAME(cls, name) \
public:                            \
    static const char16_t* GetClassName() { return name; }                     \
    const char16_t* GetObjectClass() const override { return name; }

class SObject {
public:
    virtual ~SObject() = default;
    virtual const char16_t* GetObjectClass() const = 0;
    // True when the attribute was understood.
    virtual bool SetAttribute(const SStringW& name, const SStringW& value);
};

class SWindow : public SObject {
    SOUI_CLASS_NAME(SWindow, u"window")

public:
    void SetClientRect(const RECT& rc) { m_rcClient = rc; }
    RECT GetClientRect() const { return m_rcClient; }
    // The library's scale message: the new scale in percent.
    virtual void OnScaleChanged(int scale) { m_scale = scale; }
    int GetScale() const { return m_scale; }
    virtual void OnEraseBkgnd(SRenderTarget* rt) { (void)rt; }

private:
    RECT m_rcClient;
    int m_scale = 100;
};

class ISkinObj : public SObject {
public:
    virtual SStringW GetName() const { return m_name; }
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    int GetScale() const { return m_scale; }
    void SetScale(int scale) { m_scale = scale; }

protected:
    SStringW m_name;
    int m_scale = 100;
};

// A skin drawn from one image holding `states` columns.
class SSkinImgList : public ISkinObj {
    SOUI_CLASS_NAME(SSkinImgList, u"imglist")

public:
    ~SSkinImgList() override;
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    // Takes a reference.
    void SetImage(IBitmap* image);
    IBitmap* GetImage() const { return m_image; }
    int GetStates() const { return m_states; }
    void SetStates(int states) { m_states = states; }

protected:
    IBitmap* m_image = nullptr;
    int m_states = 1;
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
};

}  // namespace SOUI
