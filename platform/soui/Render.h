#pragma once
// Rendering stand-ins: the renderer and image-decoder plug-ins and a render target whose pixels can be
// read back. Nothing is shown on screen.
#include <cstdint>
#include <vector>

#include "platform/soui/SouiBase.h"
#include "platform/win32/Win32Types.h"

namespace SOUI {

class IImgDecoderFactory : public IObjRef {
public:
    virtual SStringW GetDescription() const = 0;
};

// 32-bit BGRA pixels, premultiplied alpha, top row first.
class IBitmap : public IObjRef {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual std::uint32_t* Pixels() = 0;
};

class SBitmap : public TObjRefImpl<IBitmap> {
public:
    SBitmap(int width, int height) : m_w(width), m_h(height), m_pixels(static_cast<std::size_t>(width) * height) {}
    int Width() const override { return m_w; }
    int Height() const override { return m_h; }
    std::uint32_t* Pixels() override { return m_pixels.data(); }

private:
    int m_w, m_h;
    std::vector<std::uint32_t> m_pixels;
};

// A drawing surface with a clip region (a set of rectangles).
class SRenderTarget : public TObjRefImpl<IObjRef> {
public:
    SRenderTarget(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    std::uint32_t* Pixels() { return m_pixels.data(); }
    std::uint32_t& Pixel(int x, int y) { return m_pixels[static_cast<std::size_t>(y) * m_width + x]; }
    void SetClip(std::vector<RECT> rects) { m_clip = std::move(rects); }
    // Inside the clip region (the whole target when no clip is set).
    bool PtInClip(int x, int y) const;

private:
    int m_width, m_height;
    std::vector<std::uint32_t> m_pixels;
    std::vector<RECT> m_clip;
};

class IRenderFactory : public IObjRef {
public:
    virtual void SetImgDecoderFactory(IImgDecoderFactory* decoder) = 0;
    virtual IImgDecoderFactory* GetImgDecoderFactory() = 0;
    virtual SRenderTarget* CreateRenderTarget(int width, int height) = 0;
};

}  // namespace SOUI
