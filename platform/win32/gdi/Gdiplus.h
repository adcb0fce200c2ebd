#pragma once
// The image classes of GDI+ that the client uses: images loaded from files or bytes, 32-bit bitmaps
// with pixel access, rotation and flips, EXIF properties, thumbnails, encoders chosen by class id, and a
// drawing surface that clears, draws images scaled and fills ellipses with a texture.
//
// Pixels are kept as 32-bit ARGB values (blue, green, red, alpha in memory), straight alpha. Files are
// read and written whole by this layer; the decoder is handed bytes whose format was recognised first
// (JPEG, PNG, GIF, BMP, TIFF, ICO), never a file name, and pictures above kMaxPixels are refused, as
// are animations (GIF) of more than kMaxFrames frames or kMaxAnimationPixels pixels in all their
// frames. A failed call leaves its status in the object (GetLastStatus); nothing throws. Objects are
// not shared between threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/gdi/Gdi.h"
#include "platform/win32/Win32Types.h"

struct HPALETTE__;
using HPALETTE = HPALETTE__*;

namespace Gdiplus {

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};

// Limits on pictures from outside.
constexpr std::size_t kMaxFileBytes = 256u << 20;
constexpr std::uint64_t kMaxPixels = 100'000'000;
// An animation's frames are decoded together (each at the size of the whole picture).
constexpr UINT kMaxFrames = 500;
constexpr std::uint64_t kMaxAnimationPixels = 32'000'000;

using ARGB = std::uint32_t;
using PixelFormat = int;
using PROPID = std::uint32_t;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;  // the fourth byte is kept but not used
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

enum RotateFlipType {
    RotateNoneFlipNone = 0,
    Rotate90FlipNone = 1,
    Rotate180FlipNone = 2,
    Rotate270FlipNone = 3,
    RotateNoneFlipX = 4,
    Rotate90FlipX = 5,
    Rotate180FlipX = 6,
    Rotate270FlipX = 7,
};

enum SmoothingMode { SmoothingModeDefault = 0, SmoothingModeHighSpeed = 1, SmoothingModeHighQuality = 2,
                     SmoothingModeNone = 3, SmoothingModeAntiAlias = 4 };
enum CompositingQuality { CompositingQualityDefault = 0, CompositingQualityHighSpeed = 1,
                          CompositingQualityHighQuality = 2 };
enum InterpolationMode { InterpolationModeDefault = 0, InterpolationModeLowQuality = 1,
                         InterpolationModeHighQuality = 2, InterpolationModeBilinear = 3,
                         InterpolationModeBicubic = 4, InterpolationModeNearestNeighbor = 5,
                         InterpolationModeHighQualityBilinear = 6, InterpolationModeHighQualityBicubic = 7 };

enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2 };

// Raw formats of loaded images (Image::GetRawFormat).
extern const GUID ImageFormatMemoryBMP, ImageFormatBMP, ImageFormatJPEG, ImageFormatPNG, ImageFormatGIF,
    ImageFormatTIFF, ImageFormatIcon;
extern const GUID EncoderQuality;

constexpr PROPID PropertyTagOrientation = 0x0112;
// One delay per frame of an animation, in hundredths of a second (four bytes each).
constexpr PROPID PropertyTagFrameDelay = 0x5100;
constexpr std::uint16_t PropertyTagTypeShort = 3;
constexpr std::uint16_t PropertyTagTypeLong = 4;

// The frame dimensions: the frames of an animation (GIF) are in time, every other picture has one page.
extern const GUID FrameDimensionTime, FrameDimensionPage;

class Color {
public:
    Color() = default;
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
    explicit Color(ARGB argb) : m_argb(argb) {}
    ARGB GetValue() const { return m_argb; }
    BYTE GetA() const { return static_cast<BYTE>(m_argb >> 24); }
    BYTE GetR() const { return static_cast<BYTE>(m_argb >> 16); }
    BYTE GetG() const { return static_cast<BYTE>(m_argb >> 8); }
    BYTE GetB() const { return static_cast<BYTE>(m_argb); }
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b);
    }

private:
    ARGB m_argb = 0xFF000000;  // opaque black
};

struct Rect {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

struct BitmapData {
    UINT Width = 0;
    UINT Height = 0;
    int Stride = 0;
    Gdiplus::PixelFormat PixelFormat = 0;
    void* Scan0 = nullptr;
};

// One installed encoder. The texts are static.
struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    const char16_t* CodecName = nullptr;
    const char16_t* FormatDescription = nullptr;
    const char16_t* FilenameExtension = nullptr;
    const char16_t* MimeType = nullptr;
};

constexpr std::uint32_t EncoderParameterValueTypeLong = 4;

struct EncoderParameter {
    GUID Guid;
    std::uint32_t NumberOfValues = 0;
    std::uint32_t Type = 0;
    void* Value = nullptr;
};

struct EncoderParameters {
    UINT Count = 0;
    EncoderParameter Parameter[1];
};

// One EXIF property of IFD0; values in little-endian order, as GDI+ hands them out.
struct PropertyItem {
    PROPID id = 0;
    std::uint32_t length = 0;
    std::uint16_t type = 0;
    std::vector<BYTE> value;
};

// The installed encoders: BMP, JPEG, GIF, TIFF and PNG, in that order. `size` is the bytes
// GetImageEncoders needs for `count` records.
Status GetImageEncodersSize(UINT* count, UINT* size);
Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);

struct ImageData;  // pixels and properties

class Image {
public:
    // Loads a file (GdipLoadImageFromFile); check GetLastStatus.
    explicit Image(const char16_t* path);
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Loads from bytes (GdipLoadImageFromStream); never null: check GetLastStatus.
    static Image* FromBytes(const void* data, std::size_t size);

    Status GetLastStatus() const { return m_lastStatus; }
    UINT GetWidth();
    UINT GetHeight();
    PixelFormat GetPixelFormat();
    // The format the picture was decoded from; ImageFormatMemoryBMP for one made in memory.
    Status GetRawFormat(GUID* format);
    // EXIF tags of IFD0, and PropertyTagFrameDelay of an animation.
    Status GetPropertyItem(PROPID id, PropertyItem* item);
    Status RemovePropertyItem(PROPID id);
    Status RotateFlip(RotateFlipType type);
    // Encodes with the encoder `clsid` names; JPEG takes EncoderQuality (0 to 100). The file is written
    // whole or not at all.
    Status Save(const char16_t* path, const CLSID* clsid, const EncoderParameters* parameters = nullptr);
    // The same into memory (GdipSaveImageToStream): the encoded bytes replace `stream`.
    Status Save(std::vector<BYTE>& stream, const CLSID* clsid, const EncoderParameters* parameters = nullptr);
    // A new image of exactly width x height (the caller deletes it); null on failure.
    Image* GetThumbnailImage(UINT width, UINT height);
    // Frames: one dimension per picture (FrameDimensionTime for a GIF, else FrameDimensionPage).
    UINT GetFrameDimensionsCount();
    Status GetFrameDimensionsList(GUID* dimensions, UINT count);
    // 0 for a dimension the picture does not have.
    UINT GetFrameCount(const GUID* dimension);
    // The frame the pixels show from now on (each as the whole picture, the frames before it drawn in).
    Status SelectActiveFrame(const GUID* dimension, UINT index);

    // For the classes of this layer.
    ImageData* Data() { return m_data.get(); }

protected:
    Image();
    Status SetStatus(Status status) {
        if (status != Ok) m_lastStatus = status;
        return status;
    }
    std::unique_ptr<ImageData> m_data;
    Status m_lastStatus = Ok;
};

class Bitmap : public Image {
public:
    explicit Bitmap(const char16_t* path);
    // Transparent black pixels; formats PixelFormat32bppARGB and PixelFormat32bppRGB.
    Bitmap(int width, int height, PixelFormat format = PixelFormat32bppARGB);
    // A copy of the pixels at scan0 (rows `stride` bytes apart), 32 bits each.
    Bitmap(int width, int height, int stride, PixelFormat format, const BYTE* scan0);
    // A 32-bit RGB bitmap of the GDI bitmap's pixels (their fourth byte kept but not used); never null.
    static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette);

    Status GetPixel(int x, int y, Color* color);
    Status SetPixel(int x, int y, const Color& color);
    // The pixels in their own 32-bit format, valid until UnlockBits.
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
    Status UnlockBits(BitmapData* data);
    // A new icon of the pixels (GdipCreateHICONFromBitmap); the caller destroys it.
    Status GetHICON(HICON* icon);

private:
    Bitmap() = default;
    friend class Image;
};

class Brush {
public:
    virtual ~Brush() = default;
};

// Fills with a copy of the image, repeated from the surface's origin.
class TextureBrush : public Brush {
public:
    explicit TextureBrush(Image* image);
    ~TextureBrush() override;
    ImageData* Texture() const { return m_texture.get(); }

private:
    std::unique_ptr<ImageData> m_texture;
};

// A figure of lines and elliptic arcs (angles in degrees, clockwise from the x axis, as the screen's y
// runs down), filled by Graphics::FillPath. Figures are closed when filled.
class GraphicsPath {
public:
    Status AddArc(int x, int y, int width, int height, float startAngle, float sweepAngle);
    Status AddLine(int x1, int y1, int x2, int y2);
    Status CloseFigure();
    // The outline as points (arcs flattened), figure by figure.
    const std::vector<std::vector<std::pair<double, double>>>& Figures() const { return m_figures; }

private:
    std::vector<std::pair<double, double>>& Current();
    std::vector<std::vector<std::pair<double, double>>> m_figures;
    bool m_closed = true;
};

// Draws on a bitmap (source-over blending).
class Graphics {
public:
    explicit Graphics(Image* target);
    static Graphics* FromImage(Image* target) { return new Graphics(target); }
    Status GetLastStatus() const { return m_lastStatus; }

    Status SetSmoothingMode(SmoothingMode mode);
    Status SetCompositingQuality(CompositingQuality quality);
    Status SetInterpolationMode(InterpolationMode mode);
    // Every pixel becomes the colour (no blending).
    Status Clear(const Color& color);
    // The image scaled into the rectangle with the interpolation mode.
    Status DrawImage(Image* image, int x, int y, int width, int height);
    // The part (srcX, srcY, srcWidth, srcHeight; pixels of the image) scaled into the rectangle `dest`; a
    // part reaching outside the image is transparent there. InvalidParameter for an empty part or one
    // entirely outside, and for an image without pixels.
    Status DrawImage(Image* image, const Rect& dest, int srcX, int srcY, int srcWidth, int srcHeight);
    // The ellipse inside the rectangle; anti-aliased edges with SmoothingModeAntiAlias.
    Status FillEllipse(const Brush* brush, int x, int y, int width, int height);
    // The inside of the path's figures (non-zero winding); anti-aliased edges likewise.
    Status FillPath(const Brush* brush, const GraphicsPath* path);

private:
    void BlendAt(const ImageData& source, int x, int y);
    ImageData* m_target;
    SmoothingMode m_smoothing = SmoothingModeDefault;
    InterpolationMode m_interpolation = InterpolationModeDefault;
    Status m_lastStatus = Ok;
};

}  // namespace Gdiplus
