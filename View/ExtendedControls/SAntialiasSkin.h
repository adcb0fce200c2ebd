#pragma once
// A picture skin ("antialias"): a picture decoded through the image layer, turned upright by its EXIF
// orientation, fitted into a maximum size ("maxSize", 150 x 150 by default), optionally cut to an
// ellipse (circular) or to rounded corners, drawn with an interpolation chosen by how much it shrinks.
// An animation keeps one frame per state with its delay; its frames are rendered one by one when first
// drawn, and the decoded source is dropped once all exist.
//
// A skin may be loaded on a worker thread before it is shared; once shared it lives on the UI thread.
#include <map>
#include <memory>
#include <vector>

#include "platform/soui/Skins.h"

namespace Gdiplus {
class Image;
class Bitmap;
}  // namespace Gdiplus

namespace SOUI {

class SAntialiasSkin : public ISkinObj {
    SOUI_CLASS_NAME(SAntialiasSkin, u"antialias")

public:
    SAntialiasSkin();
    ~SAntialiasSkin() override;

    // "maxSize" ("%d,%d"), "src" (a resource "type:name" whose bytes are the picture).
    bool SetAttribute(const SStringW& name, const SStringW& value) override;

    void SetMaxSize(int width, int height);
    void SetCircular(bool circular) { m_circular = circular; }
    void SetFit(bool fit) { m_fit = fit; }
    // Arc sizes of the corners in pixels: top-left, top-right, bottom-right, bottom-left.
    void SetCorners(int topLeft, int topRight, int bottomRight, int bottomLeft);

    // Decodes the picture and builds the frames; false (and the skin unchanged) when it cannot be
    // decoded or is beyond the image layer's limits (logged).
    bool LoadFromFile(const SStringW& path);
    // The same from bytes; the frame count, 0 on failure.
    int LoadFromMemory(const void* data, std::size_t size);
    // Appends a frame of the picture at `path`, whose fitted size becomes the skin's; false when it
    // cannot be decoded.
    bool AddFrame(const SStringW& path, int delay);
    // Turns a one-frame picture by 90 degrees clockwise (its size turns with it); false for an animation
    // or an empty skin.
    bool RotateClockwise();
    // A new skin (one reference) with the same frames, every frame rendered.
    SAntialiasSkin* Clone() const;

    SIZE GetSkinSize() const override;
    int GetStates() const override { return m_frameCount; }
    int GetFrameCount() const { return m_frameCount; }
    int GetCurrentFrame() const { return m_current; }
    // The current frame's delay in hundredths of a second when there is more than one frame, else -1.
    int GetFrameDelay() const;
    int GetFrameDelay(int frame) const;
    // Whether frame `frame` is rendered yet, and whether the decoded source is still kept.
    bool IsFrameRendered(int frame) const;
    bool HasSource() const { return m_source != nullptr; }
    // The frame's bitmap (rendering it when needed), which becomes the current one; null beyond the count.
    IBitmap* GetFrame(int frame) const;
    // Draws frame `state` stretched over `rc`.
    void Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha = 255) const override;
    // The filter for drawing into `rc`: by the ratio of the destination to the skin's size.
    BitmapFilter FilterFor(const RECT& rc) const;

private:
    struct Frame {
        SAutoRefPtr<IBitmap> bitmap;  // null until rendered
        int delay = 0;
    };
    bool Load(std::unique_ptr<Gdiplus::Image> image);
    void Clear();
    // Renders a frame of the source at the fitted size.
    IBitmap* RenderFrame(int frame) const;

    mutable std::unique_ptr<Gdiplus::Image> m_source;
    mutable std::map<int, Frame> m_frames;
    int m_frameCount = 0;
    mutable int m_current = 0;
    int m_width = 0, m_height = 0;
    int m_maxWidth = 150, m_maxHeight = 150;
    bool m_circular = false;
    bool m_fit = true;
    int m_corners[4] = {0, 0, 0, 0};
};

// The size a picture of `width` x `height` is shown at when fitted into `maxWidth` x `maxHeight`: each
// side's ratio is max / side when the side exceeds it, else 1; the smaller applies to both, truncated
// (at least 1 pixel each).
SIZE FitPictureSize(int width, int height, int maxWidth, int maxHeight);

}  // namespace SOUI
