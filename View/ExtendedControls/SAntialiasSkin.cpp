/*
 * Turns pictures into library bitmaps ready for drawing. Load takes one of two paths: a single
 * picture is rendered, turned upright, cut and stored at once, while an animation keeps its
 * decoded source and GetFrame renders each frame on first request. The maximum size, fit, circle
 * and corner settings are read during loading, so they have to be set before it. Drawing is const
 * yet changes state: GetFrame fills m_frames, moves m_current and finally drops m_source.
 */
#include "View/ExtendedControls/SAntialiasSkin.h"

#include <algorithm>
#include <cstdio>

#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/media/ImageHelper.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/gdi/Gdiplus.h"

namespace SOUI {
namespace {

constexpr char kSkinTag[] = "AntialiasSkin";

// A new bitmap of the library (one reference) with the pixels of an image-layer bitmap.
IBitmap* ToLibraryBitmap(Gdiplus::Bitmap& bitmap) {
    Gdiplus::BitmapData locked;
    // The null rectangle locks the whole bitmap.
    if (bitmap.LockBits(nullptr, Gdiplus::ImageLockModeRead, bitmap.GetPixelFormat(), &locked) != Gdiplus::Ok)
        return nullptr;
    // Scan0 is valid only until UnlockBits, so the library bitmap is built first. The last
    // argument marks the 32bppRGB format, whose fourth byte is not an alpha value.
    IBitmap* out = BitmapFromArgb(static_cast<const std::uint32_t*>(locked.Scan0), static_cast<int>(locked.Width),
                                  static_cast<int>(locked.Height), locked.Stride,
                                  locked.PixelFormat == Gdiplus::PixelFormat32bppRGB);
    bitmap.UnlockBits(&locked);
    return out;
}

// The picture (frame selected already) drawn at width x height with high-quality bicubic interpolation.
std::unique_ptr<Gdiplus::Bitmap> Render(Gdiplus::Image& picture, int width, int height) {
    auto canvas = std::make_unique<Gdiplus::Bitmap>(width, height, Gdiplus::PixelFormat32bppARGB);
    if (canvas->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Graphics graphics(canvas.get());
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    if (graphics.DrawImage(&picture, 0, 0, width, height) != Gdiplus::Ok) return nullptr;
    return canvas;
}

// The bitmap cut to a rectangle with rounded corners (a size 0 counting as 1).
std::unique_ptr<Gdiplus::Bitmap> RoundCorners(Gdiplus::Bitmap& bitmap, const int corners[4]) {
    const int w = static_cast<int>(bitmap.GetWidth()), h = static_cast<int>(bitmap.GetHeight());
    // Each size is the width and height of the arc's box, so 20 gives a corner radius of 10.
    // Negative sizes count as 1 too.
    auto size = [&](int i) { return std::max(1, corners[i]); };
    Gdiplus::GraphicsPath path;
    // Angles run clockwise from the positive x axis. The arcs go round from the top left, AddArc
    // joins each to the one before by a straight line, and CloseFigure adds the left side.
    path.AddArc(0, 0, size(0), size(0), 180, 90);
    path.AddArc(w - size(1), 0, size(1), size(1), 270, 90);
    path.AddArc(w - size(2), h - size(2), size(2), size(2), 0, 90);
    path.AddArc(0, h - size(3), size(3), size(3), 90, 90);
    path.CloseFigure();
    auto out = std::make_unique<Gdiplus::Bitmap>(w, h, Gdiplus::PixelFormat32bppARGB);
    if (out->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Graphics graphics(out.get());
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);
    // The brush starts at the origin like the canvas, so each pixel lands where it was; what lies
    // outside the path stays transparent.
    Gdiplus::TextureBrush brush(&bitmap);
    if (graphics.FillPath(&brush, &path) != Gdiplus::Ok) return nullptr;
    return out;
}

// The page dimension remains the answer for a picture that lists none.
GUID FirstDimension(Gdiplus::Image& image) {
    GUID dimension = Gdiplus::FrameDimensionPage;
    if (image.GetFrameDimensionsCount() >= 1) image.GetFrameDimensionsList(&dimension, 1);
    return dimension;
}

}  // namespace

SIZE FitPictureSize(int width, int height, int maxWidth, int maxHeight) {
    // 300 x 200 into 150 x 150 has the ratios 0.5 and 0.75; the smaller gives 150 x 100. 600 x 2
    // gives 150 x 0.5, whose height truncates to 0 and is raised to 1. A smaller picture is never
    // enlarged.
    double rx = width > maxWidth ? double(maxWidth) / width : 1.0;
    double ry = height > maxHeight ? double(maxHeight) / height : 1.0;
    double r = std::min(rx, ry);
    SIZE s;
    s.cx = std::max(1, static_cast<int>(width * r));
    s.cy = std::max(1, static_cast<int>(height * r));
    return s;
}

SAntialiasSkin::SAntialiasSkin() = default;
SAntialiasSkin::~SAntialiasSkin() = default;

bool SAntialiasSkin::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"maxSize") {
        // Values that do not parse keep their old setting: "80" changes only the width and still
        // succeeds. sscanf gives 0 or a negative number when nothing was read, hence the test for
        // more than 0.
        int w = m_maxWidth, h = m_maxHeight;
        int n = std::sscanf(StringHelper::CStringToUtf8(value).c_str(), "%d,%d", &w, &h);
        SetMaxSize(w, h);
        return n > 0;
    }
    if (name == u"src") {
        SApplication* app = SApplication::getSingletonPtr();
        std::vector<unsigned char> bytes;
        return app && app->LoadRawResource(value, bytes) && LoadFromMemory(bytes.data(), bytes.size()) > 0;
    }
    return ISkinObj::SetAttribute(name, value);
}

void SAntialiasSkin::SetMaxSize(int width, int height) {
    m_maxWidth = std::max(1, width);
    m_maxHeight = std::max(1, height);
}

void SAntialiasSkin::SetCorners(int topLeft, int topRight, int bottomRight, int bottomLeft) {
    m_corners[0] = topLeft;
    m_corners[1] = topRight;
    m_corners[2] = bottomRight;
    m_corners[3] = bottomLeft;
}

void SAntialiasSkin::Clear() {
    m_frames.clear();
    m_source.reset();
    m_frameCount = 0;
    m_current = 0;
}

bool SAntialiasSkin::LoadFromFile(const SStringW& path) {
    return Load(std::make_unique<Gdiplus::Bitmap>(path.GetString()));
}

int SAntialiasSkin::LoadFromMemory(const void* data, std::size_t size) {
    std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromBytes(data, size));
    return Load(std::move(image)) ? m_frameCount : 0;
}

bool SAntialiasSkin::Load(std::unique_ptr<Gdiplus::Image> image) {
    // Tested before Clear, so a picture that cannot be opened leaves the present frames in place.
    const Gdiplus::Status status = image->GetLastStatus();
    if (status != Gdiplus::Ok) {
        // a picture from outside beyond the image layer's limits (pixels, frames) is refused
        if (status == Gdiplus::OutOfMemory) KLOG_WARN(kSkinTag, u"picture refused: beyond the limits of pictures");
        return false;
    }
    Clear();
    const int orientation = ImageHelper::GetOrientation(image.get());
    const Gdiplus::RotateFlipType turn = ImageHelper::UprightTurn(orientation);
    // EXIF orientations 5 to 8 include a quarter turn. For 1200 x 600 with orientation 6 the
    // upright sides are 600 x 1200, fitted into 150 x 150 as 75 x 150; the picture is then
    // rendered at 150 x 75 and the turn makes it 75 x 150.
    const bool swaps = orientation >= 5 && orientation <= 8;
    int w = static_cast<int>(image->GetWidth()), h = static_cast<int>(image->GetHeight());
    if (swaps) std::swap(w, h);  // the upright picture's sides
    SIZE fitted = m_fit ? FitPictureSize(w, h, m_maxWidth, m_maxHeight) : SIZE{w, h};
    m_width = fitted.cx;
    m_height = fitted.cy;
    GUID dimension = FirstDimension(*image);
    m_frameCount = std::max<int>(1, static_cast<int>(image->GetFrameCount(&dimension)));
    Gdiplus::PropertyItem delays;
    const bool hasDelays = image->GetPropertyItem(Gdiplus::PropertyTagFrameDelay, &delays) == Gdiplus::Ok;
    for (int i = 0; i < m_frameCount; ++i) {
        int delay = 0;
        // The property holds four bytes per frame, lowest first, so they are joined from the
        // highest down: 44, 1, 0, 0 gives 300. Frames beyond the end of a short list keep the
        // delay 0.
        if (hasDelays && delays.value.size() >= std::size_t(i + 1) * 4)
            for (int b = 3; b >= 0; --b) delay = (delay << 8) | delays.value[std::size_t(i) * 4 + b];
        m_frames[i].delay = delay;
    }
    if (m_frameCount > 1) {
        // the frames stay unrendered; their pixels are decoded now, on the loading thread
        image->SelectActiveFrame(&dimension, 0);
        // The colour itself is not used: a failure to read it makes the load fail here, while the
        // caller can still be told.
        Gdiplus::Color probe;
        if (static_cast<Gdiplus::Bitmap*>(image.get())->GetPixel(0, 0, &probe) != Gdiplus::Ok) {
            Clear();
            return false;
        }
        m_source = std::move(image);
        return true;
    }
    // One frame: drawn at the fitted size before it is turned upright (the same picture, and a large
    // photograph decodes at a fraction of its size), then cut.
    std::unique_ptr<Gdiplus::Bitmap> frame = Render(*image, swaps ? m_height : m_width, swaps ? m_width : m_height);
    // The rendered copy is all that is needed from here on, so the decoded picture is freed before
    // more bitmaps are made.
    image.reset();
    if (frame && turn != Gdiplus::RotateNoneFlipNone && frame->RotateFlip(turn) != Gdiplus::Ok) frame.reset();
    if (frame && m_circular) {
        // Ownership leaves the unique_ptr for the call; afterwards frame takes back whatever raw
        // points to, or null on failure.
        Gdiplus::Bitmap* raw = frame.release();
        if (!ImageHelper::MakeRound(raw)) {
            delete raw;
            raw = nullptr;
        }
        frame.reset(raw);
    }
    if (frame && (m_corners[0] || m_corners[1] || m_corners[2] || m_corners[3])) frame = RoundCorners(*frame, m_corners);
    if (frame) m_frames[0].bitmap.Attach(ToLibraryBitmap(*frame));
    // A failure in any step above arrives here as a missing bitmap. The old frames are gone by
    // then, so the skin ends up empty.
    if (!m_frames[0].bitmap) {
        Clear();
        return false;
    }
    return true;
}

// Every step that can fail comes before the first change to a member, so a failed call leaves the
// skin as it was.
bool SAntialiasSkin::AddFrame(const SStringW& path, int delay) {
    Gdiplus::Bitmap picture(path.GetString());
    if (picture.GetLastStatus() != Gdiplus::Ok) return false;
    SIZE fitted = m_fit ? FitPictureSize(static_cast<int>(picture.GetWidth()), static_cast<int>(picture.GetHeight()),
                                         m_maxWidth, m_maxHeight)
                        : SIZE{static_cast<LONG>(picture.GetWidth()), static_cast<LONG>(picture.GetHeight())};
    std::unique_ptr<Gdiplus::Bitmap> frame = Render(picture, fitted.cx, fitted.cy);
    SAutoRefPtr<IBitmap> bitmap;
    if (frame) bitmap.Attach(ToLibraryBitmap(*frame));
    if (!bitmap) return false;
    m_width = fitted.cx;
    m_height = fitted.cy;
    // The old count is the new index, which keeps the frames numbered from 0 without gaps, as the
    // loops in GetFrame and Clone expect.
    m_frames[m_frameCount] = Frame{bitmap, delay};
    ++m_frameCount;
    return true;
}

// The result carries one reference, which the caller has to take over with Attach. The active
// frame is a state of the shared source, so it is selected anew before each rendering.
IBitmap* SAntialiasSkin::RenderFrame(int frame) const {
    if (!m_source) return nullptr;
    GUID dimension = FirstDimension(*m_source);
    if (m_source->SelectActiveFrame(&dimension, static_cast<UINT>(frame)) != Gdiplus::Ok) return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> rendered = Render(*m_source, m_width, m_height);
    return rendered ? ToLibraryBitmap(*rendered) : nullptr;
}

IBitmap* SAntialiasSkin::GetFrame(int frame) const {
    if (frame < 0 || frame >= m_frameCount) return nullptr;
    // GetFrameDelay without an argument reads this, so asking for a frame also changes which delay
    // is reported.
    m_current = frame;
    Frame& f = m_frames[frame];
    if (!f.bitmap && m_source) {
        f.bitmap.Attach(RenderFrame(frame));
        // With frames 0 and 2 of three rendered, the source stays until frame 1 is asked for. A
        // frame that fails to render also keeps it, and is tried again on the next request.
        bool all = true;
        for (int i = 0; i < m_frameCount && all; ++i) all = m_frames[i].bitmap != nullptr;
        if (all) m_source.reset();
    }
    return f.bitmap;
}

bool SAntialiasSkin::IsFrameRendered(int frame) const {
    // Looked up with find, because the index operator would add an empty entry for an unknown
    // frame.
    auto it = m_frames.find(frame);
    return it != m_frames.end() && it->second.bitmap;
}

bool SAntialiasSkin::RotateClockwise() {
    if (m_frameCount != 1) return false;
    IBitmap* source = GetFrame(0);
    if (!source) return false;
    const int w = source->Width(), h = source->Height();
    SAutoRefPtr<IBitmap> turned;
    turned.Attach(new SBitmap(h, w));
    const std::uint32_t* in = source->Pixels();
    std::uint32_t* out = turned->Pixels();
    // Row y becomes column h - 1 - y and column x becomes row x. In a picture 3 wide and 2 high,
    // the top left pixel goes to index 1, the top right of the new 2-wide picture, and the bottom
    // left pixel goes to index 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[static_cast<std::size_t>(x) * h + (h - 1 - y)] = in[static_cast<std::size_t>(y) * w + x];
    m_frames[0].bitmap = turned;
    // The skin's size follows the turned bitmap, as FilterFor and the layout through GetSkinSize
    // depend on it.
    std::swap(m_width, m_height);
    return true;
}

SAntialiasSkin* SAntialiasSkin::Clone() const {
    auto* copy = new SAntialiasSkin;
    copy->m_circular = m_circular;
    copy->m_fit = m_fit;
    copy->m_maxWidth = m_maxWidth;
    copy->m_maxHeight = m_maxHeight;
    copy->m_width = m_width;
    copy->m_height = m_height;
    std::copy(std::begin(m_corners), std::end(m_corners), copy->m_corners);
    copy->m_frameCount = m_frameCount;
    // GetFrame moves m_current, so it is saved here and put back after the loop. Rendering every
    // frame also lets the original drop its source.
    const int current = m_current;
    for (int i = 0; i < m_frameCount; ++i) {
        IBitmap* bitmap = GetFrame(i);
        Frame f;
        f.delay = GetFrameDelay(i);
        if (bitmap) {
            // The pixels are copied, not shared, so the two skins have no bitmap in common.
            f.bitmap.Attach(new SBitmap(bitmap->Width(), bitmap->Height()));
            std::copy(bitmap->Pixels(), bitmap->Pixels() + std::size_t(bitmap->Width()) * bitmap->Height(),
                      f.bitmap->Pixels());
        }
        copy->m_frames[i] = f;
    }
    m_current = current;
    return copy;
}

SIZE SAntialiasSkin::GetSkinSize() const {
    SIZE s;
    s.cx = m_width;
    s.cy = m_height;
    return s;
}

int SAntialiasSkin::GetFrameDelay(int frame) const {
    auto it = m_frames.find(frame);
    return it == m_frames.end() ? 0 : it->second.delay;
}

int SAntialiasSkin::GetFrameDelay() const { return m_frameCount > 1 ? GetFrameDelay(m_current) : -1; }

BitmapFilter SAntialiasSkin::FilterFor(const RECT& rc) const {
    if (m_width <= 0 || m_height <= 0) return BitmapFilter::Good;
    // Capped at 1, so enlarging counts as no shrinking and gets Good. At half size a 400 x 400
    // skin gets Best, 1000 x 500 gets Good and 3200 x 1000 gets Nearest: the larger the picture,
    // the cheaper the filter.
    double r = std::min({double(RectWidth(rc)) / m_width, double(RectHeight(rc)) / m_height, 1.0});
    if (r > 0.9) return BitmapFilter::Good;
    if (m_width >= 3000 || m_height >= 2000) return BitmapFilter::Nearest;
    if (m_width >= 800 || m_height >= 800) return BitmapFilter::Good;
    return BitmapFilter::Best;
}

void SAntialiasSkin::Draw(SRenderTarget* rt, const RECT& rc, int state, BYTE alpha) const {
    // A state out of range draws the current frame again.
    IBitmap* frame = GetFrame(state >= 0 && state < m_frameCount ? state : m_current);
    if (!frame) return;
    // The source rectangle comes from the bitmap and not from the skin's size, since AddFrame may
    // have added pictures of different sizes.
    rt->DrawBitmap(rc, frame, MakeRect(0, 0, frame->Width(), frame->Height()), alpha, FilterFor(rc));
}

}  // namespace SOUI
