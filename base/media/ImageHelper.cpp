/*
 * Loads, changes and saves pictures through GDI+. Saving needs an encoder, looked up by a MIME
 * type that comes from a file extension or from the format of the loaded image. ScaleTo and
 * MakeRound replace the caller's bitmap: on success the old one is deleted and the pointer set to
 * the new one, on failure it is left alone, so the caller owns whatever the pointer holds
 * afterwards. The file type checks decode nothing and compare the first bytes only. SavePixels160
 * uses no encoder but puts its icon file together byte by byte.
 */
#include "base/media/ImageHelper.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/FileHelper.h"
#include "base/Logger.h"
#include "platform/win32/Files.h"
#include "platform/win32/gdi/ImageFiles.h"

using namespace Gdiplus;

namespace ImageHelper {
namespace {

std::vector<ImageCodecInfo> Encoders() {
    UINT count = 0, size = 0;
    std::vector<ImageCodecInfo> list;
    if (GetImageEncodersSize(&count, &size) != Ok || count == 0) return list;
    list.resize(count);
    if (GetImageEncoders(count, size, list.data()) != Ok) list.clear();
    return list;
}

// Up to `count` first bytes of the file; false when it cannot be opened.
bool ReadHead(const CString& path, unsigned char* bytes, std::size_t count, std::size_t& got) {
    std::FILE* file = nullptr;
    if (_wfopen_s(&file, path, u"rb") != 0 || !file) return false;
    got = std::fread(bytes, 1, count, file);
    std::fclose(file);
    return true;
}

void PutLe16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Returns the index in the encoder list, where 0 is a valid find, so callers have to test for a
// negative result.
int GetEncoderInfo(const CString& mimeType, ImageCodecInfo* info) {
    std::vector<ImageCodecInfo> list = Encoders();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (mimeType == list[i].MimeType) {
            if (info) *info = list[i];
            return static_cast<int>(i);
        }
    return -1;
}

int GetEncoderClsid(const CString& mimeType, CLSID* clsid) {
    ImageCodecInfo info;
    int index = GetEncoderInfo(mimeType, &info);
    // On a miss `*clsid` is left as it was, so the result must be checked before the value is
    // used.
    if (index >= 0 && clsid) *clsid = info.Clsid;
    return index;
}

// Unlike GetEncoderClsid, the result is no index: 1 for found, 0 for no such encoder, -1 when no
// encoders could be listed.
int GetEncoderClsidNoCase(const CString& mimeType, CLSID* clsid) {
    std::vector<ImageCodecInfo> list = Encoders();
    if (list.empty()) return -1;
    for (const ImageCodecInfo& e : list)
        if (mimeType.CompareNoCase(e.MimeType) == 0) {
            if (clsid) *clsid = e.Clsid;
            return 1;
        }
    return 0;
}

bool GetEncoderClsidByPath(const CString& path, CLSID* clsid) {
    int dot = path.ReverseFind(u'.');
    // "photo.jpg" leads to image/jpeg, as the MIME type does not use the short form; a path
    // without a dot is taken as PNG.
    CString extension = dot < 0 ? CString(u"png") : path.Mid(dot + 1);
    if (extension == u"jpg") extension = u"jpeg";
    return GetEncoderClsid(u"image/" + extension, clsid) >= 0;
}

bool LoadBitmap(const CString& path, Bitmap*& bitmap) {
    // The object exists even when loading failed, so the caller has to delete it in both cases.
    bitmap = new Bitmap(path.GetString());
    return bitmap->GetLastStatus() == Ok;
}

namespace {

// At quality 100 (what JPEG reads; the other encoders ignore it).
int SaveWith(Image* image, const CString& path, const CLSID& clsid) {
    // A parameter of type Long is 32 bits wide, hence the fixed-width type; only its address is
    // passed, so it has to live until Save returns.
    std::uint32_t quality = 100;
    EncoderParameters parameters;
    parameters.Count = 1;
    parameters.Parameter[0].Guid = EncoderQuality;
    parameters.Parameter[0].Type = EncoderParameterValueTypeLong;
    parameters.Parameter[0].NumberOfValues = 1;
    parameters.Parameter[0].Value = &quality;
    return image->Save(path.GetString(), &clsid, &parameters) == Ok ? 1 : 0;
}

// Hands `save` the GDI bitmap as a GDI+ image; a 32-bit one keeps its alpha channel.
template <class Save>
int WithGdiBitmap(HBITMAP handle, Save save) {
    BITMAP info;
    if (!handle || GetObjectW(handle, sizeof info, &info) != sizeof info) return 0;
    std::unique_ptr<Bitmap> bitmap(Bitmap::FromHBITMAP(handle, nullptr));
    // Other depths carry no alpha channel that could get lost, so the converted bitmap is saved
    // directly.
    if (info.bmBitsPixel != 32) return save(bitmap.get());
    // Read the pixels in their own format and declare them ARGB, so that the alpha channel survives.
    BitmapData data;
    Rect whole{0, 0, static_cast<int>(bitmap->GetWidth()), static_cast<int>(bitmap->GetHeight())};
    if (bitmap->LockBits(&whole, ImageLockModeRead, bitmap->GetPixelFormat(), &data) != Ok) return 0;
    // The copy owns its pixels, so they stay valid after the unlock.
    Bitmap argb(static_cast<int>(data.Width), static_cast<int>(data.Height), data.Stride, PixelFormat32bppARGB,
                static_cast<const BYTE*>(data.Scan0));
    bitmap->UnlockBits(&data);
    return save(&argb);
}

}  // namespace

int SaveByExtension(Image* image, const CString& path) {
    if (!image) return 0;
    CString folder, title, extension;
    FileHelper::SplitPath(path, folder, title, extension);
    CLSID clsid;
    GetEncoderClsidNoCase(u"image/" + extension, &clsid);
    return SaveWith(image, path, clsid);
}

int SaveHBitmapToFile(HBITMAP handle, const CString& path) {
    return WithGdiBitmap(handle, [&path](Image* image) { return SaveByExtension(image, path); });
}

int SaveHBitmapByPath(HBITMAP handle, const CString& path) {
    CLSID clsid;
    if (!GetEncoderClsidByPath(path, &clsid)) return 0;
    return WithGdiBitmap(handle, [&](Image* image) { return SaveWith(image, path, clsid); });
}

int SaveIconToFile(HICON icon, const CString& path) {
    ICONINFO info;
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    // A monochrome icon has no colour bitmap; the null handle then makes the result 0.
    int result = SaveHBitmapToFile(info.hbmColor, path);
    // GetIconInfo creates both bitmaps for the caller, so they are deleted whether or not saving
    // worked.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return result;
}

bool EncodePng(Image* image, std::vector<BYTE>& png) {
    CLSID clsid;
    if (!image || GetEncoderClsid(u"image/png", &clsid) < 0) return false;
    return image->Save(png, &clsid) == Ok && !png.empty();
}

bool GetImageSize(const CString& path, int& width, int& height) {
    Image image(path.GetString());
    if (image.GetLastStatus() != Ok) return false;
    width = static_cast<int>(image.GetWidth());
    height = static_cast<int>(image.GetHeight());
    return true;
}

bool SaveThumbnail(const CString& source, const CString& target, int width, int height) {
    Bitmap* raw = nullptr;
    bool loaded = LoadBitmap(source, raw);
    std::unique_ptr<Bitmap> bitmap(raw);
    if (!loaded || width <= 0 || height <= 0) return false;
    std::unique_ptr<Image> thumbnail(bitmap->GetThumbnailImage(static_cast<UINT>(width), static_cast<UINT>(height)));
    CLSID clsid;
    // The format follows the extension of the source, not of the target: the thumbnail of "a.png"
    // is PNG data whatever the target is called.
    if (!thumbnail || !GetEncoderClsidByPath(source, &clsid)) return false;
    return thumbnail->Save(target.GetString(), &clsid) == Ok;
}

bool ScaleTo(Bitmap*& bitmap, int width, int height) {
    if (!bitmap) return false;
    auto scaled = std::make_unique<Bitmap>(width, height, PixelFormat32bppARGB);
    if (scaled->GetLastStatus() != Ok) return false;
    Graphics graphics(scaled.get());
    graphics.Clear(Color(0, 0, 0, 0));
    graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    if (graphics.DrawImage(bitmap, 0, 0, width, height) != Ok) return false;
    // The old bitmap is the source of the drawing, so it can go only now; other pointers to it are
    // invalid from here on.
    delete bitmap;
    bitmap = scaled.release();
    return true;
}

void MakeGray(Bitmap* bitmap) {
    if (!bitmap) return;
    Color grey(255, 0, 0, 0);
    const int width = static_cast<int>(bitmap->GetWidth()), height = static_cast<int>(bitmap->GetHeight());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Color c;
            // A pixel that cannot be read gets the grey of the one before.
            if (bitmap->GetPixel(x, y, &c) == Ok) {
                // The weights add up to 10, so the level stays within 0 to 255: red 200, green 100
                // and blue 50 give (600 + 600 + 50) / 10 = 125.
                BYTE level = static_cast<BYTE>((3 * c.GetR() + 6 * c.GetG() + c.GetB()) / 10);
                grey = Color(c.GetA(), level, level, level);
            }
            bitmap->SetPixel(x, y, grey);
        }
}

bool MakeRound(Bitmap*& bitmap) {
    if (!bitmap) return false;
    const int w = static_cast<int>(bitmap->GetWidth()), h = static_cast<int>(bitmap->GetHeight());
    // The ellipse ends 4 percent of the width short of the right and bottom edges: a 100 by 100
    // picture gets one of 96 by 96. Widths below 25 round down to 0.
    const int k = static_cast<int>(w * 0.04);
    auto round = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB);
    if (round->GetLastStatus() != Ok) return false;
    Graphics graphics(round.get());
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    graphics.SetCompositingQuality(CompositingQualityHighQuality);
    TextureBrush brush(bitmap);
    // Pixels outside the ellipse are not painted and keep the transparency the new bitmap starts
    // with.
    if (graphics.FillEllipse(&brush, 0, 0, w - k, h - k) != Ok) return false;
    delete bitmap;
    bitmap = round.release();
    return true;
}

bool MakeSmallIcon(const CString& path, bool circle, bool grey, HICON& icon) {
    Bitmap* bitmap = nullptr;
    bool loaded = LoadBitmap(path, bitmap);
    if (loaded) {
        // A failure in rounding or scaling does not end the call: the bitmap is unchanged then,
        // and the icon is made from what there is. Rounding comes before scaling, so the scaling
        // smooths the edge as well.
        if (circle) MakeRound(bitmap);
        int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
        if (cx != -1 && cy != -1) ScaleTo(bitmap, cx, cy);
        if (grey) MakeGray(bitmap);
    }
    // GetHICON creates a new icon, which the caller has to release with DestroyIcon.
    bool made = loaded && bitmap->GetHICON(&icon) == Ok;
    delete bitmap;
    return made;
}

int GetOrientation(Image* image) {
    PropertyItem orientation;
    if (!image || image->GetPropertyItem(PropertyTagOrientation, &orientation) != Ok || orientation.value.empty())
        return 0;
    return orientation.value[0];
}

// Gives the turn that undoes an EXIF orientation; GDI+ rotates clockwise first and flips
// afterwards. With 6, the stored top row belongs on the right side, where a turn of 90 degrees
// puts it. Values outside 2 to 8 turn nothing.
RotateFlipType UprightTurn(int orientation) {
    switch (orientation) {
    case 2: return RotateNoneFlipX;
    case 3: return Rotate180FlipNone;
    case 4: return Rotate180FlipX;
    case 5: return Rotate90FlipX;
    case 6: return Rotate90FlipNone;
    case 7: return Rotate270FlipX;
    case 8: return Rotate270FlipNone;
    default: return RotateNoneFlipNone;
    }
}

// Returns 0 when the target was written, -1 for an empty path, -2 when the source cannot be read
// or decoded, -3 when there is nothing to turn or no encoder, and -4 when saving failed.
int NormalizeOrientation(const CString& source, const CString& target) {
    if (source.IsEmpty() || target.IsEmpty()) return -1;
    // Read whole first, so that source and target may be the same file.
    std::string bytes;
    if (!win32::ReadFileBytes(source.GetString(), bytes, kMaxFileBytes)) return -2;
    std::unique_ptr<Image> image(Image::FromBytes(bytes.data(), bytes.size()));
    if (image->GetLastStatus() != Ok) return -2;
    const int orientation = GetOrientation(image.get());
    // A missing tag and the value 1 both mean upright. The target is not written then, so a caller
    // that needs a file there has to use the source.
    if (orientation == 0 || orientation == 1) return -3;
    image->RotateFlip(UprightTurn(orientation));
    GUID format;
    image->GetRawFormat(&format);
    const char16_t* mime = format == ImageFormatGIF    ? u"image/gif"
                           : format == ImageFormatPNG  ? u"image/png"
                           : format == ImageFormatJPEG ? u"image/jpeg"
                                                       : u"image/bmp";
    CLSID clsid;
    if (GetEncoderClsid(mime, &clsid) < 0) return -3;
    // The pixels are upright now; with the tag left in, a viewer would turn them a second time.
    image->RemovePropertyItem(PropertyTagOrientation);
    return image->Save(target.GetString(), &clsid) == Ok ? 0 : -4;
}

void RotateFile(const CString& path, int angle) {
    Bitmap* raw = nullptr;
    bool loaded = LoadBitmap(path, raw);
    std::unique_ptr<Bitmap> bitmap(raw);
    if (!loaded) return;
    // The turns are clockwise. Another angle leaves the pixels as they are, though the file is
    // still encoded anew.
    if (angle == 90) bitmap->RotateFlip(Rotate90FlipNone);
    else if (angle == 180) bitmap->RotateFlip(Rotate180FlipNone);
    else if (angle == 270) bitmap->RotateFlip(Rotate270FlipNone);
    CLSID clsid;
    if (GetEncoderClsidByPath(path, &clsid)) bitmap->Save(path.GetString(), &clsid);
}

bool IsGif(const CString& path) {
    unsigned char head[16];
    std::size_t got = 0;
    // All 16 bytes have to be there before any are compared, so a shorter file is not taken for a
    // GIF.
    return ReadHead(path, head, sizeof head, got) && got == sizeof head && std::memcmp(head, "GIF8", 4) == 0 &&
           (std::memcmp(head + 4, "7a", 2) == 0 || std::memcmp(head + 4, "9a", 2) == 0);
}

bool IsPictureFile(const CString& path) {
    unsigned char head[16];
    std::size_t got = 0;
    if (!ReadHead(path, head, sizeof head, got) || got != sizeof head) return false;
    return (head[0] == 'B' && head[1] == 'M') ||
           (std::memcmp(head, "GIF8", 4) == 0 && (std::memcmp(head + 4, "9a", 2) == 0 || std::memcmp(head + 4, "7a", 2) == 0)) ||
           std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0 || (head[0] == 0xFF && head[1] == 0xD8);
}

int GetImageType(const CString& path) {
    unsigned char head[8];
    std::size_t got = 0;
    if (!ReadHead(path, head, sizeof head, got)) return kTypeOther;
    // Two bytes settle BMP and JPEG, so files too short for IsPictureFile can still get a type
    // here; a GIF ends up as kTypeOther.
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return kTypeBmp;
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return kTypeJpeg;
    if (got == 8 && std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0) return kTypePng;
    return kTypeOther;
}

void SavePixels160(const CString& imagePath, const CString& iconPath) {
    constexpr int kSide = 160;
    constexpr std::uint32_t kPixelBytes = kSide * kSide * 4;
    // One bit per pixel: 160 / 8 = 20 bytes a row, already the multiple of 4 that bitmap rows
    // need, and 3200 bytes in all.
    constexpr std::uint32_t kMaskBytes = kSide * (kSide / 8);
    Bitmap* raw = nullptr;
    bool loaded = LoadBitmap(imagePath, raw);
    if (!loaded || !ScaleTo(raw, kSide, kSide)) {
        delete raw;
        return;
    }
    // Ownership is taken only after ScaleTo, which deletes the loaded bitmap and puts another in
    // `raw`.
    std::unique_ptr<Bitmap> bitmap(raw);
    std::string file;
    file.reserve(22 + 40 + kPixelBytes + kMaskBytes);
    PutLe16(file, 0);  // icon directory
    PutLe16(file, 1);
    PutLe16(file, 1);
    file += static_cast<char>(kSide);  // its one entry
    file += static_cast<char>(kSide);
    file += '\0';
    file += '\0';
    PutLe16(file, 1);
    PutLe16(file, 32);
    // The image data takes 40 + 102400 + 3200 = 105640 bytes and starts at offset 22, after the
    // 6-byte directory and its 16-byte entry.
    PutLe32(file, 40 + kPixelBytes + kMaskBytes);
    PutLe32(file, 22);
    PutLe32(file, 40);  // bitmap header: colour rows and mask rows
    PutLe32(file, kSide);
    // An icon's bitmap header counts colour and mask rows together, so 320 stands for 160 visible
    // rows.
    PutLe32(file, kSide * 2);
    PutLe16(file, 1);
    PutLe16(file, 32);
    // The fields above take 16 of the header's 40 bytes; the other 24 stay zero, which also marks
    // the pixels as uncompressed.
    file.append(24, '\0');
    // Bitmap rows are stored from the bottom up when the height is positive, so the last row goes
    // first.
    for (int y = kSide - 1; y >= 0; --y)
        for (int x = 0; x < kSide; ++x) {
            Color c;
            ARGB v = bitmap->GetPixel(x, y, &c) == Ok ? c.GetValue() : 0xFF000000u;
            PutLe32(file, v);  // blue, green, red, alpha
        }
    // A zero mask bit lets the colour pixel show, so the alpha values alone decide what is
    // transparent.
    file.append(kMaskBytes, '\0');
    std::FILE* out = nullptr;
    if (_wfopen_s(&out, iconPath, u"wb") != 0 || !out) {
        KLOG_ERROR("Image", u"fopen error");
        return;
    }
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0) written = false;
    if (!written) {
        KLOG_ERROR("Image", u"fwrite error");
        // The file is closed by now, so the incomplete icon can be removed.
        DeleteFileW(iconPath);
    }
}

}  // namespace ImageHelper
