/*
 * Implements GDI+ images, bitmaps, paths and drawing in software on 32-bit straight-alpha pixels.
 * An image opened from a file or bytes may stay encoded in its ImageData; code that touches pixels
 * calls Ready first and gives up when that fails. Graphics writes straight into the target image's
 * ImageData: pictures are scaled by codec::Resize, shapes are turned into a coverage per pixel,
 * and both end in Blend. Image methods record most failures through SetStatus, while Graphics
 * keeps only a failure from its constructor and returns later ones to the caller.
 */
#include "platform/win32/gdi/Gdiplus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/win32/gdi/ExifTags.h"
#include "platform/win32/gdi/GdiplusData.h"
#include "platform/win32/gdi/ImageFiles.h"

namespace Gdiplus {

namespace {
constexpr GUID Format(std::uint32_t d1) {
    return GUID{d1, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
}
constexpr GUID Encoder(std::uint32_t d1) {
    return GUID{d1, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
}
}  // namespace

const GUID ImageFormatMemoryBMP = Format(0xb96b3caa);
const GUID ImageFormatBMP = Format(0xb96b3cab);
const GUID ImageFormatJPEG = Format(0xb96b3cae);
const GUID ImageFormatPNG = Format(0xb96b3caf);
const GUID ImageFormatGIF = Format(0xb96b3cb0);
const GUID ImageFormatTIFF = Format(0xb96b3cb1);
const GUID ImageFormatIcon = Format(0xb96b3cb5);
const GUID FrameDimensionTime{0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
const GUID FrameDimensionPage{0x7462dc86, 0x6180, 0x4c7e, {0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83}};
const GUID EncoderQuality{0x1d5be4b5, 0xfa4a, 0x452d, {0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb}};

namespace {

// Save looks an entry up by its Clsid and hands its FormatID to codec::Encode. A format without an
// entry here, such as ImageFormatIcon, can be an image's raw format but cannot be chosen for
// saving.
const ImageCodecInfo kEncoders[] = {
    {Encoder(0x557cf400), ImageFormatBMP, u"Built-in BMP Codec", u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp"},
    {Encoder(0x557cf401), ImageFormatJPEG, u"Built-in JPEG Codec", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF",
     u"image/jpeg"},
    {Encoder(0x557cf402), ImageFormatGIF, u"Built-in GIF Codec", u"GIF", u"*.GIF", u"image/gif"},
    {Encoder(0x557cf405), ImageFormatTIFF, u"Built-in TIFF Codec", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff"},
    {Encoder(0x557cf406), ImageFormatPNG, u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png"},
};

// The result points into the static table, so nobody frees it. Null for a null or unknown CLSID,
// which both Save methods report as InvalidParameter.
const ImageCodecInfo* FindEncoder(const CLSID* clsid) {
    if (!clsid) return nullptr;
    for (const ImageCodecInfo& e : kEncoders)
        if (e.Clsid == *clsid) return &e;
    return nullptr;
}

// GDI+'s JPEG quality when none is given.
constexpr int kDefaultQuality = 75;

// The first usable EncoderQuality entry wins. One with another type, no values or a null pointer
// is passed over, and the default stands when none is left. The value is read as unsigned and
// capped, so 250 gives 100.
int QualityOf(const EncoderParameters* parameters) {
    if (!parameters) return kDefaultQuality;
    for (UINT i = 0; i < parameters->Count; ++i) {
        const EncoderParameter& p = parameters->Parameter[i];
        if (p.Guid == EncoderQuality && p.NumberOfValues >= 1 && p.Value && p.Type == EncoderParameterValueTypeLong)
            return static_cast<int>(std::min<std::uint32_t>(*static_cast<const std::uint32_t*>(p.Value), 100));
    }
    return kDefaultQuality;
}

// Source-over blending of straight-alpha pixels; coverage 0..255 scales the source's alpha.
void Blend(ARGB& dst, ARGB src, unsigned coverage) {
    // Effective source alpha. At zero the destination stays untouched, and the early return also
    // means outA below is at least 1, so the division cannot be by zero.
    const unsigned sa = (src >> 24) * coverage / 255;
    if (sa == 0) return;
    if (sa == 255) {
        dst = src | 0xFF000000u;
        return;
    }
    const unsigned da = dst >> 24;
    // Example: source alpha 128 over an opaque pixel keeps 255 * 127 / 255 = 127, so outA is 255.
    // A channel of 200 over 100 becomes (200 * 128 + 100 * 127 + 127) / 255 = 150. Adding outA / 2
    // rounds to the nearest value.
    const unsigned keep = da * (255 - sa) / 255;  // weight of the destination
    const unsigned outA = sa + keep;
    ARGB out = ARGB(outA) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        unsigned s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ARGB((s * sa + d * keep + outA / 2) / outA) << shift;
    }
    dst = out;
}

}  // namespace

// First step of a two-call query: the caller allocates `size` bytes, then passes both numbers to
// GetImageEncoders, which wants exactly this count and at least this size.
Status GetImageEncodersSize(UINT* count, UINT* size) {
    if (!count || !size) return InvalidParameter;
    *count = static_cast<UINT>(std::size(kEncoders));
    *size = static_cast<UINT>(sizeof kEncoders);
    return Ok;
}

Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
    if (!encoders || count != std::size(kEncoders)) return InvalidParameter;
    if (size < sizeof kEncoders) return InsufficientBuffer;
    std::copy(std::begin(kEncoders), std::end(kEncoders), encoders);
    return Ok;
}

// --- Image ---

Image::Image() : m_data(std::make_unique<ImageData>()) {}

Image::Image(const char16_t* path) : Image() {
    std::string bytes;
    // A null path is told apart from a failed read only here; other read failures come out as
    // FileNotFound.
    if (!win32::ReadFileBytes(path, bytes, kMaxFileBytes)) {
        m_lastStatus = path ? FileNotFound : InvalidParameter;
        return;
    }
    m_lastStatus = codec::Open(bytes.data(), bytes.size(), *m_data);
}

Image::~Image() = default;

// Returns an object even when opening fails, so callers check its status and not for null. The
// caller owns it. It is a Bitmap, so it can be cast down for pixel access.
Image* Image::FromBytes(const void* data, std::size_t size) {
    auto* image = new Bitmap();
    image->m_lastStatus = data && size ? codec::Open(data, size, *image->m_data) : InvalidParameter;
    return image;
}

// Size and format are answered without calling Ready, so asking for them does not force a decode.
UINT Image::GetWidth() { return static_cast<UINT>(m_data->width); }
UINT Image::GetHeight() { return static_cast<UINT>(m_data->height); }
PixelFormat Image::GetPixelFormat() { return m_data->format; }

Status Image::GetRawFormat(GUID* format) {
    if (!format) return SetStatus(InvalidParameter);
    *format = m_data->rawFormat;
    return Ok;
}

Status Image::GetPropertyItem(PROPID id, PropertyItem* item) {
    if (!item) return SetStatus(InvalidParameter);
    // Frame delays come from the decoded animation data, not from EXIF: four bytes per frame,
    // lowest byte first, so a delay of 10 is 0A 00 00 00 and three frames give a length of 12.
    // Without delays the id is looked up in the EXIF block like the others.
    if (id == PropertyTagFrameDelay && !m_data->frameDelays.empty()) {
        item->id = id;
        item->type = PropertyTagTypeLong;
        item->value.clear();
        for (std::uint32_t d : m_data->frameDelays)
            for (int shift = 0; shift < 32; shift += 8) item->value.push_back(static_cast<BYTE>(d >> shift));
        item->length = static_cast<std::uint32_t>(item->value.size());
        return Ok;
    }
    win32::exif::Tag tag;
    // EXIF ids have 16 bits. Without the range check the cast would turn 0x10112 into 0x0112 and
    // find the wrong tag.
    if (id > 0xFFFF || !win32::exif::FindTag(m_data->exif, static_cast<std::uint16_t>(id), tag))
        return SetStatus(PropertyNotFound);
    item->id = id;
    item->type = tag.type;
    // The length is taken before the value is moved out on the next line; the other way round it
    // could read an emptied vector.
    item->length = static_cast<std::uint32_t>(tag.value.size());
    item->value = std::move(tag.value);
    return Ok;
}

// Works on the EXIF block alone; frame delays cannot be removed this way.
Status Image::RemovePropertyItem(PROPID id) {
    if (id > 0xFFFF || !win32::exif::RemoveTag(m_data->exif, static_cast<std::uint16_t>(id)))
        return SetStatus(PropertyNotFound);
    return Ok;
}

// Turns the pixels by whole quarter turns and then mirrors them if asked. The EXIF block is not
// edited here, so a caller who applies an orientation tag this way removes the tag itself, or the
// picture may be turned twice.
Status Image::RotateFlip(RotateFlipType type) {
    if (type < RotateNoneFlipNone || type > Rotate270FlipX) return SetStatus(InvalidParameter);
    // The pixel vector is replaced below, which would leave a locked Scan0 pointing at freed
    // memory.
    if (m_data->locked) return SetStatus(ObjectBusy);
    ImageData& d = *m_data;
    if (!d.Ready()) return SetStatus(WrongState);
    // The low two bits count the turns and bit 2 asks for the mirror: value 5 is one clockwise
    // turn, then a mirror.
    const int quarter = type & 3;  // clockwise quarter turns, then a left-right mirror
    const bool mirror = (type & 4) != 0;
    const int w = d.width, h = d.height;
    // An odd number of quarter turns swaps width and height.
    const int nw = (quarter & 1) ? h : w, nh = (quarter & 1) ? w : h;
    std::vector<ARGB> out(d.Pixels().size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nx, ny;
            switch (quarter) {
            // In a picture 3 wide and 2 high, one turn sends (0, 0) to (1, 0) and (2, 0) to (1,
            // 2): the top row becomes the right column.
            case 1: nx = h - 1 - y; ny = x; break;
            case 2: nx = w - 1 - x; ny = h - 1 - y; break;
            case 3: nx = y; ny = w - 1 - x; break;
            default: nx = x; ny = y; break;
            }
            // The mirror follows the turn, so it uses the new width.
            if (mirror) nx = nw - 1 - nx;
            out[static_cast<std::size_t>(ny) * nw + nx] = d.Pixels()[static_cast<std::size_t>(y) * w + x];
        }
    d.Pixels() = std::move(out);
    d.width = nw;
    d.height = nh;
    return Ok;
}

// Encodes into a local buffer first, so on failure the caller's stream keeps what it held; on
// success its old content is replaced, not appended to.
Status Image::Save(std::vector<BYTE>& stream, const CLSID* clsid, const EncoderParameters* parameters) {
    const ImageCodecInfo* encoder = FindEncoder(clsid);
    if (!encoder) return SetStatus(InvalidParameter);
    if (!m_data->Ready()) return SetStatus(WrongState);
    std::string bytes;
    Status s = codec::Encode(*m_data, encoder->FormatID, QualityOf(parameters), bytes);
    if (s != Ok) return SetStatus(s);
    stream.assign(bytes.begin(), bytes.end());
    return Ok;
}

Status Image::Save(const char16_t* path, const CLSID* clsid, const EncoderParameters* parameters) {
    const ImageCodecInfo* encoder = FindEncoder(clsid);
    if (!path || !encoder) return SetStatus(InvalidParameter);
    if (!m_data->Ready()) return SetStatus(WrongState);
    std::string bytes;
    // Encoding finishes before the file is touched, so a picture that cannot be encoded does not
    // harm an existing file.
    Status s = codec::Encode(*m_data, encoder->FormatID, QualityOf(parameters), bytes);
    if (s != Ok) return SetStatus(s);
    return win32::WriteFileBytes(path, bytes.data(), bytes.size()) ? Ok : SetStatus(Win32Error);
}

// The caller owns the returned bitmap. On failure the result is null and the reason is recorded on
// this image, since the half-made thumbnail is deleted.
Image* Image::GetThumbnailImage(UINT width, UINT height) {
    if (m_data->frameCount > 1) m_data->Ready();  // an animation's frames are decoded together
    if (width == 0 || height == 0 || m_data->width <= 0) {
        SetStatus(InvalidParameter);
        return nullptr;
    }
    auto* thumb = new Bitmap();
    Status s = codec::Resize(*m_data, static_cast<int>(width), static_cast<int>(height),
                             InterpolationModeDefault, true, *thumb->m_data);
    if (s != Ok) {
        delete thumb;
        SetStatus(s);
        return nullptr;
    }
    return thumb;
}

namespace {
// A GIF's frames follow each other in time; the frames of other formats count as pages.
const GUID& DimensionOf(const ImageData& d) { return d.rawFormat == ImageFormatGIF ? FrameDimensionTime : FrameDimensionPage; }
}  // namespace

UINT Image::GetFrameDimensionsCount() { return m_data->width > 0 ? 1 : 0; }

Status Image::GetFrameDimensionsList(GUID* dimensions, UINT count) {
    if (!dimensions || count != GetFrameDimensionsCount()) return SetStatus(InvalidParameter);
    dimensions[0] = DimensionOf(*m_data);
    return Ok;
}

// Zero for an unopened image or the wrong dimension, without recording a status: asking a GIF for
// its pages gives 0.
UINT Image::GetFrameCount(const GUID* dimension) {
    if (!dimension || m_data->width <= 0 || !(*dimension == DimensionOf(*m_data))) return 0;
    return m_data->frameCount;
}

Status Image::SelectActiveFrame(const GUID* dimension, UINT index) {
    if (!dimension || !(*dimension == DimensionOf(*m_data))) return SetStatus(InvalidParameter);
    // Selecting may exchange the pixels that a LockBits caller still points into.
    if (m_data->locked) return SetStatus(ObjectBusy);
    return m_data->SelectFrame(index) ? Ok : SetStatus(InvalidParameter);
}

bool ImageData::SelectFrame(UINT index) {
    if (index >= frameCount) return false;
    // Remembered even while the image is still encoded, so that the later decode can tell which
    // frame is wanted.
    activeFrame = index;
    if (encoded) return true;  // the frames are decoded on first use
    if (frames) pixels = (*frames)[index];
    return width > 0;
}

// --- Bitmap ---

Bitmap::Bitmap(const char16_t* path) : Image(path) {}

Bitmap::Bitmap(int width, int height, PixelFormat format) {
    // The product is taken in 64 bits so that large sizes cannot wrap around below kMaxPixels.
    // Only the two 32-bit formats are accepted, because pixels are stored as one ARGB value each.
    if (width <= 0 || height <= 0 || std::uint64_t(width) * height > kMaxPixels ||
        (format != PixelFormat32bppARGB && format != PixelFormat32bppRGB)) {
        m_lastStatus = InvalidParameter;
        return;
    }
    m_data->width = width;
    m_data->height = height;
    m_data->format = format;
    m_data->Pixels().assign(static_cast<std::size_t>(width) * height, 0);
}

Bitmap::Bitmap(int width, int height, int stride, PixelFormat format, const BYTE* scan0)
    : Bitmap(width, height, format) {
    // The delegated constructor has allocated no pixels when it failed, so the copy below must not
    // run.
    if (m_lastStatus != Ok) return;
    // Stride counts bytes and has to cover a full row; a negative, bottom-up stride is refused
    // too.
    if (!scan0 || stride < width * 4) {
        m_lastStatus = InvalidParameter;
        return;
    }
    // Copied row by row to drop the padding: with width 3 and stride 16, 12 bytes of each row are
    // taken.
    for (int y = 0; y < height; ++y)
        std::memcpy(&m_data->Pixels()[static_cast<std::size_t>(y) * width], scan0 + std::size_t(y) * stride,
                    static_cast<std::size_t>(width) * 4);
}

// Copies the bitmap's pixels, so the handle stays the caller's and may be deleted afterwards. The
// palette is ignored. As with FromBytes, a failure gives an object with a bad status, not null.
Bitmap* Bitmap::FromHBITMAP(HBITMAP handle, HPALETTE) {
    auto* bitmap = new Bitmap();
    BITMAP info;
    if (!handle || GetObjectW(handle, sizeof info, &info) != sizeof info) {
        bitmap->m_lastStatus = InvalidParameter;
        return bitmap;
    }
    const int w = info.bmWidth, h = info.bmHeight, rowBytes = info.bmWidthBytes;
    std::vector<BYTE> raw(static_cast<std::size_t>(rowBytes) * h);
    GetBitmapBits(handle, static_cast<LONG>(raw.size()), raw.data());
    ImageData& d = *bitmap->m_data;
    d.width = w;
    d.height = h;
    d.format = PixelFormat32bppRGB;
    d.Pixels().resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const BYTE* row = raw.data() + std::size_t(y) * rowBytes;
        for (int x = 0; x < w; ++x) {
            ARGB v;
            // 32-bit pixels are taken over with their fourth byte unchanged. 24-bit ones lie as
            // blue, green, red and become opaque. 1-bit ones start at the highest bit, set meaning
            // white: x = 10 reads byte 1 with mask 0x20.
            if (info.bmBitsPixel == 32) std::memcpy(&v, row + x * 4, 4);
            else if (info.bmBitsPixel == 24) v = Color::MakeARGB(0xFF, row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
            else v = (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFFFFu : 0xFF000000u;
            d.Pixels()[static_cast<std::size_t>(y) * w + x] = v;
        }
    }
    return bitmap;
}

Status Bitmap::GetPixel(int x, int y, Color* color) {
    if (!m_data->Ready()) return SetStatus(WrongState);
    if (!color || x < 0 || y < 0 || x >= m_data->width || y >= m_data->height) return SetStatus(InvalidParameter);
    *color = Color(m_data->At(x, y));
    return Ok;
}

Status Bitmap::SetPixel(int x, int y, const Color& color) {
    if (!m_data->Ready()) return SetStatus(WrongState);
    if (x < 0 || y < 0 || x >= m_data->width || y >= m_data->height) return SetStatus(InvalidParameter);
    // Stores the colour as it is, alpha included; nothing is blended.
    m_data->Pixels()[static_cast<std::size_t>(y) * m_data->width + x] = color.GetValue();
    return Ok;
}

// Gives direct access to the stored pixels: writes through Scan0 take effect at once, and
// UnlockBits has nothing to copy back. Hence the format must be the image's own, as no conversion
// is done, and a rectangle reaching outside is refused, not clipped.
Status Bitmap::LockBits(const Rect* rect, UINT, PixelFormat format, BitmapData* data) {
    ImageData& d = *m_data;
    if (!d.Ready()) return SetStatus(WrongState);
    Rect r = rect ? *rect : Rect{0, 0, d.width, d.height};
    if (!data || format != d.format || r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 ||
        r.X + r.Width > d.width || r.Y + r.Height > d.height)
        return SetStatus(InvalidParameter);
    // One lock at a time. While it is held, RotateFlip and SelectActiveFrame answer ObjectBusy,
    // which keeps Scan0 valid.
    if (d.locked) return SetStatus(WrongState);
    d.locked = true;
    data->Width = static_cast<UINT>(r.Width);
    data->Height = static_cast<UINT>(r.Height);
    // The step between rows of the whole image, not of the rectangle: 10 columns locked in an
    // image 100 wide still have a stride of 400.
    data->Stride = d.width * 4;
    data->PixelFormat = d.format;
    data->Scan0 = &d.Pixels()[static_cast<std::size_t>(r.Y) * d.width + r.X];
    return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data) {
    if (!data || !m_data->locked) return SetStatus(WrongState);
    m_data->locked = false;
    data->Scan0 = nullptr;
    return Ok;
}

Status Bitmap::GetHICON(HICON* icon) {
    if (!icon) return SetStatus(InvalidParameter);
    if (!m_data->Ready()) return SetStatus(WrongState);
    const ImageData& d = *m_data;
    win32::IconPixels pixels;
    pixels.width = d.width;
    pixels.height = d.height;
    pixels.bgra.resize(d.Pixels().size());
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            ARGB v = d.At(x, y);
            std::uint32_t a = v >> 24;
            // Icons hold premultiplied colour: a channel of 200 at alpha 128 becomes 200 * 128 /
            // 255 = 100, rounded down. GetIconInfo does the reverse, so a round trip can lose a
            // little.
            std::uint32_t r = ((v >> 16) & 0xFF) * a / 255, g = ((v >> 8) & 0xFF) * a / 255, b = (v & 0xFF) * a / 255;
            pixels.bgra[static_cast<std::size_t>(y) * d.width + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    *icon = win32::CreateIconFromPixels(std::move(pixels));
    return *icon ? Ok : SetStatus(InvalidParameter);
}

// --- drawing ---

TextureBrush::TextureBrush(Image* image)
    : m_texture(image && image->Data()->Ready() ? std::make_unique<ImageData>(*image->Data()) : nullptr) {}
TextureBrush::~TextureBrush() = default;

// Keeps a pointer to the image's data, so the image must outlive the Graphics. A null or
// unreadable target sets the status that the drawing methods test first, which keeps them from
// using m_target.
Graphics::Graphics(Image* target) : m_target(target ? target->Data() : nullptr) {
    if (!m_target || !m_target->Ready()) m_lastStatus = InvalidParameter;
}

// Decides in FillEllipse and FillPath whether a pixel is sampled at 16 points or at one.
Status Graphics::SetSmoothingMode(SmoothingMode mode) {
    m_smoothing = mode;
    return Ok;
}
// Accepted for callers that set it; it has no effect on the blending.
Status Graphics::SetCompositingQuality(CompositingQuality) { return Ok; }
// Passed to codec::Resize by both DrawImage methods when sizes differ.
Status Graphics::SetInterpolationMode(InterpolationMode mode) {
    m_interpolation = mode;
    return Ok;
}

// Overwrites the pixels, alpha included, so a transparent colour erases instead of leaving the old
// content.
Status Graphics::Clear(const Color& color) {
    if (m_lastStatus != Ok) return m_lastStatus;
    std::fill(m_target->Pixels().begin(), m_target->Pixels().end(), color.GetValue());
    return Ok;
}

Status Graphics::DrawImage(Image* image, int x, int y, int width, int height) {
    if (m_lastStatus != Ok) return m_lastStatus;
    // Failures from here on are returned but not stored, so one bad picture does not block later
    // drawing.
    if (!image || width <= 0 || height <= 0) return InvalidParameter;
    ImageData* data = image->Data();
    // A picture still encoded is scaled from its bytes (a JPEG decoded at a fraction of its size); one
    // drawn at its own size, or an animation's frame, needs its pixels.
    const bool scaling = data->width != width || data->height != height;
    if ((!scaling || data->frameCount > 1) && !data->Ready()) return InvalidParameter;
    if (data->width <= 0) return InvalidParameter;
    const ImageData* source = data;
    // Declared outside the branch because `source` may point to it until BlendAt is done.
    ImageData scaled;
    if (scaling) {
        Status s = codec::Resize(*source, width, height, m_interpolation, false, scaled);
        if (s != Ok) return s;
        source = &scaled;
    }
    BlendAt(*source, x, y);
    return Ok;
}

// Draws a part of the image. The part is cut out first and scaled afterwards, so pixels next to
// the source rectangle cannot bleed into the result.
Status Graphics::DrawImage(Image* image, const Rect& dest, int srcX, int srcY, int srcWidth, int srcHeight) {
    if (m_lastStatus != Ok) return m_lastStatus;
    if (!image || dest.Width <= 0 || dest.Height <= 0 || srcWidth <= 0 || srcHeight <= 0) return InvalidParameter;
    ImageData* data = image->Data();
    if (!data->Ready()) return InvalidParameter;
    // The rectangle may stick out of the image but has to overlap it. The sums are 64-bit because
    // srcX + srcWidth could overflow an int.
    if (srcX >= data->width || srcY >= data->height || srcX + std::int64_t(srcWidth) <= 0 ||
        srcY + std::int64_t(srcHeight) <= 0 || std::uint64_t(srcWidth) * std::uint64_t(srcHeight) > kMaxPixels)
        return InvalidParameter;
    ImageData part;
    part.width = srcWidth;
    part.height = srcHeight;
    part.format = PixelFormat32bppARGB;
    // Starts transparent, so the area outside the image leaves the target as it was.
    part.Pixels().assign(std::size_t(srcWidth) * srcHeight, 0);
    // Visits only the overlap: with srcX = -2, srcWidth = 5 and an image 10 wide, px runs from 2
    // to 4 and reads columns 0 to 2.
    for (int py = std::max(0, -srcY); py < srcHeight && srcY + py < data->height; ++py)
        for (int px = std::max(0, -srcX); px < srcWidth && srcX + px < data->width; ++px)
            part.Pixels()[std::size_t(py) * srcWidth + px] = data->At(srcX + px, srcY + py);
    const ImageData* source = &part;
    ImageData scaled;
    if (srcWidth != dest.Width || srcHeight != dest.Height) {
        const Status s = codec::Resize(part, dest.Width, dest.Height, m_interpolation, false, scaled);
        if (s != Ok) return s;
        source = &scaled;
    }
    BlendAt(*source, dest.X, dest.Y);
    return Ok;
}

// Clips pixel by pixel, so x and y may be negative or beyond the target: at x = -3 the source's
// column 3 lands in column 0. Full coverage is passed, leaving the source's own alpha to decide.
void Graphics::BlendAt(const ImageData& source, int x, int y) {
    ImageData& t = *m_target;
    for (int sy = 0; sy < source.height; ++sy) {
        const int ty = y + sy;
        if (ty < 0 || ty >= t.height) continue;
        for (int sx = 0; sx < source.width; ++sx) {
            const int tx = x + sx;
            if (tx >= 0 && tx < t.width) Blend(t.Pixels()[std::size_t(ty) * t.width + tx], source.At(sx, sy), 255);
        }
    }
}

// Accepts only a TextureBrush; with another kind the cast gives null and the call fails. The
// texture is the copy made when the brush was built.
Status Graphics::FillEllipse(const Brush* brush, int x, int y, int width, int height) {
    if (m_lastStatus != Ok) return m_lastStatus;
    auto* texture = dynamic_cast<const TextureBrush*>(brush);
    if (!texture || !texture->Texture() || width <= 0 || height <= 0) return InvalidParameter;
    const ImageData& tex = *texture->Texture();
    ImageData& t = *m_target;
    const double cx = x + width / 2.0, cy = y + height / 2.0, rx = width / 2.0, ry = height / 2.0;
    // Coverage of a pixel: the share of its sample points inside the ellipse (one point, its centre,
    // without anti-aliasing).
    const int grid = (m_smoothing == SmoothingModeAntiAlias || m_smoothing == SmoothingModeHighQuality) ? 4 : 1;
    // The ellipse's box is clipped to the target here, so the pixel index below needs no further
    // check.
    for (int py = std::max(y, 0); py < std::min(y + height, t.height); ++py)
        for (int px = std::max(x, 0); px < std::min(x + width, t.width); ++px) {
            int inside = 0;
            for (int i = 0; i < grid; ++i)
                for (int j = 0; j < grid; ++j) {
                    // Sample points lie at the centres of the grid's cells, at 0.125, 0.375, 0.625
                    // and 0.875 of a pixel for a grid of 4. Dividing by the radii makes the test
                    // one against a unit circle.
                    double dx = (px + (j + 0.5) / grid - cx) / rx, dy = (py + (i + 0.5) / grid - cy) / ry;
                    if (dx * dx + dy * dy <= 1.0) ++inside;
                }
            if (inside == 0) continue;
            // The texture is tiled from the target's origin, not from the ellipse: px = 60 with a
            // texture 50 wide takes column 10. Coverage with 8 of 16 points inside is 8 * 255 / 16
            // = 127.
            Blend(t.Pixels()[std::size_t(py) * t.width + px], tex.At(px % tex.width, py % tex.height),
                  static_cast<unsigned>(inside * 255 / (grid * grid)));
        }
    return Ok;
}

// --- paths ---

std::vector<std::pair<double, double>>& GraphicsPath::Current() {
    // A new figure starts only when points are next added, so closing a figure leaves no empty one
    // behind. Until then arcs and lines go on in the same figure.
    if (m_closed || m_figures.empty()) {
        m_figures.emplace_back();
        m_closed = false;
    }
    return m_figures.back();
}

Status GraphicsPath::AddArc(int x, int y, int width, int height, float startAngle, float sweepAngle) {
    // Checked before Current, so a refused arc does not start a figure.
    if (width <= 0 || height <= 0) return InvalidParameter;
    auto& points = Current();
    const double cx = x + width / 2.0, cy = y + height / 2.0, rx = width / 2.0, ry = height / 2.0;
    // a point every few degrees keeps the flattened arc within a tenth of a pixel for the sizes drawn
    const int steps = std::max(2, static_cast<int>(std::abs(sweepAngle) / 4) + 1);
    // Both ends are included: a sweep of 90 degrees makes 23 steps and 24 points. Angles are in
    // degrees, and as y grows downwards a positive sweep runs clockwise. The first point is joined
    // to the previous one by a straight edge, so four corner arcs alone outline a rounded
    // rectangle.
    for (int i = 0; i <= steps; ++i) {
        const double a = (startAngle + sweepAngle * i / steps) * M_PI / 180.0;
        points.emplace_back(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    return Ok;
}

Status GraphicsPath::AddLine(int x1, int y1, int x2, int y2) {
    auto& points = Current();
    // A start that repeats the previous point does no harm: the edge between them has no height
    // and FillPath drops it.
    points.emplace_back(x1, y1);
    points.emplace_back(x2, y2);
    return Ok;
}

Status GraphicsPath::CloseFigure() {
    // Adds no closing point. FillPath joins each figure's last point to its first, whether it was
    // closed or not; the flag only separates figures.
    m_closed = true;
    return Ok;
}

// Fills by scan lines: the figures become edges, each sample row collects its crossings with them,
// and the spans with a non-zero winding add to a per-pixel count that sets the blend's coverage.
Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
    if (m_lastStatus != Ok) return m_lastStatus;
    auto* texture = dynamic_cast<const TextureBrush*>(brush);
    if (!texture || !texture->Texture() || !path) return InvalidParameter;
    const ImageData& tex = *texture->Texture();
    ImageData& t = *m_target;
    // Stored with y0 above y1; dir remembers the original direction, 1 for downwards and -1 for
    // upwards, which the winding sum needs.
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    double top = 1e18, bottom = -1e18;
    for (const auto& figure : path->Figures()) {
        for (std::size_t i = 0; i < figure.size(); ++i) {
            auto [ax, ay] = figure[i];
            auto [bx, by] = figure[(i + 1) % figure.size()];
            top = std::min(top, ay);
            bottom = std::max(bottom, ay);
            // A level edge encloses nothing between sample rows, and its zero height would divide
            // by zero in the crossing formula.
            if (ay == by) continue;
            edges.push_back(ay < by ? Edge{ax, ay, bx, by, 1} : Edge{bx, by, ax, ay, -1});
        }
    }
    if (edges.empty()) return Ok;
    // Coverage per pixel from sample rows and columns (one each without anti-aliasing), non-zero rule.
    const int grid = (m_smoothing == SmoothingModeAntiAlias || m_smoothing == SmoothingModeHighQuality) ? 4 : 1;
    const int y0 = std::max(0, static_cast<int>(std::floor(top))), y1 = std::min(t.height, static_cast<int>(std::ceil(bottom)));
    std::vector<int> coverage(static_cast<std::size_t>(t.width));
    std::vector<std::pair<double, int>> crossings;
    // Coverage is gathered over all sample rows of one pixel row before blending; blending per
    // sample row would mix the texture in several times.
    for (int py = y0; py < y1; ++py) {
        std::fill(coverage.begin(), coverage.end(), 0);
        for (int sy = 0; sy < grid; ++sy) {
            const double y = py + (sy + 0.5) / grid;
            crossings.clear();
            // The lower end is left out, so a row passing exactly through a corner shared by two
            // descending edges counts it once. Otherwise the winding would be wrong for the rest
            // of the row.
            for (const Edge& e : edges)
                if (y >= e.y0 && y < e.y1) crossings.emplace_back(e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir);
            std::sort(crossings.begin(), crossings.end());
            int winding = 0;
            for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
                // Two nested figures in the same direction wind 1, 2, 1, 0 and fill solid; in
                // opposite directions they wind 1, 0, 1, 0 and leave a hole.
                winding += crossings[i].second;
                if (winding == 0) continue;
                // sample columns px + (sx + 0.5) / grid inside [from, to)
                const double from = crossings[i].first, to = crossings[i + 1].first;
                // With a grid of 4, the span from 2.3 to 3.0 gives first = 9 and last = 12.
                // Samples 9, 10 and 11 all fall in pixel 2, which gains 3. As `last` is excluded,
                // spans that touch do not share a sample.
                const int first = static_cast<int>(std::ceil(from * grid - 0.5)), last = static_cast<int>(std::ceil(to * grid - 0.5));
                // The limits keep s / grid within the coverage row when the path leaves the target
                // at either side.
                for (int s = std::max(first, 0); s < std::min(last, t.width * grid); ++s) ++coverage[static_cast<std::size_t>(s / grid)];
            }
        }
        for (int px = 0; px < t.width; ++px) {
            const int inside = coverage[static_cast<std::size_t>(px)];
            if (inside == 0) continue;
            // Texture tiling and the scaling of the count to 0..255 work as in FillEllipse, so
            // shapes drawn with the same brush line up.
            Blend(t.Pixels()[std::size_t(py) * t.width + px], tex.At(px % tex.width, py % tex.height),
                  static_cast<unsigned>(inside * 255 / (grid * grid)));
        }
    }
    return Ok;
}

}  // namespace Gdiplus
