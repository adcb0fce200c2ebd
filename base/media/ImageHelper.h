#pragma once
// Pictures the client sends, receives and shows: sizes, thumbnails, upright photographs, rotation,
// format checks, small round or grey icons, the 160 x 160 shortcut icon file, saving icons and window
// bitmaps, PNG in memory. Stateless, on the caller's thread (the user-interface thread in practice),
// failures reported by results; over the image classes of platform/win32/Gdiplus.h.
//
// The functions that take a bitmap pointer by reference replace the bitmap with a new one and delete
// the old one; bitmaps handed out are the caller's to delete.
#include <string>
#include <vector>

#include "base/CString.h"
#include "platform/win32/gdi/Gdiplus.h"

namespace ImageHelper {

// Image type codes of GetImageType.
constexpr int kTypeJpeg = 0;
constexpr int kTypeBmp = 1;
constexpr int kTypePng = 2;
constexpr int kTypeOther = 3;

// The encoder whose MIME type equals `mimeType` exactly: its index, -1 when none does or there are none.
int GetEncoderClsid(const CString& mimeType, CLSID* clsid);
// The same, copying the encoder's whole record.
int GetEncoderInfo(const CString& mimeType, Gdiplus::ImageCodecInfo* info);
// Without regard to case: 1 found, 0 none matches, -1 no encoders at all.
int GetEncoderClsidNoCase(const CString& mimeType, CLSID* clsid);
// "image/" + the text after the last "." ("jpg" read as "jpeg", "png" without a "."), compared exactly:
// an upper-case extension finds nothing.
bool GetEncoderClsidByPath(const CString& path, CLSID* clsid);
// A new bitmap of the file in `bitmap` (also when it fails to load); true when it loaded.
bool LoadBitmap(const CString& path, Gdiplus::Bitmap*& bitmap);
// Saves with the encoder of "image/" + the path's extension (without regard to case) at quality 100;
// 1 on success, 0 otherwise (a ".jpg" path finds no encoder).
int SaveByExtension(Gdiplus::Image* image, const CString& path);
// Saves a GDI bitmap by the path's extension; 32-bit bitmaps keep their alpha. 0 for a null handle.
int SaveHBitmapToFile(HBITMAP bitmap, const CString& path);
// Saves a GDI bitmap with the encoder GetEncoderClsidByPath finds for the path (so ".jpg" is written as
// JPEG); 1 on success, 0 otherwise.
int SaveHBitmapByPath(HBITMAP bitmap, const CString& path);
// Saves the icon's colour bitmap by the path's extension; 0 for a null or unknown icon.
int SaveIconToFile(HICON icon, const CString& path);
// The picture as PNG bytes; false on failure.
bool EncodePng(Gdiplus::Image* image, std::vector<BYTE>& png);
bool GetImageSize(const CString& path, int& width, int& height);
// A thumbnail of exactly width x height, encoded in the source's format (by the source's extension).
bool SaveThumbnail(const CString& source, const CString& target, int width, int height);

// Exactly width x height, high-quality bicubic, on transparent ground.
bool ScaleTo(Gdiplus::Bitmap*& bitmap, int width, int height);
// In place: grey (3 red + 6 green + blue) / 10, alpha kept.
void MakeGray(Gdiplus::Bitmap* bitmap);
// A transparent bitmap of the same size with the picture inside an ellipse of (w - k) x (h - k) at the
// top-left corner, k = 4 % of the width.
bool MakeRound(Gdiplus::Bitmap*& bitmap);
// A small-icon-sized icon of the picture, optionally round and grey.
bool MakeSmallIcon(const CString& path, bool circle, bool grey, HICON& icon);
// The picture's EXIF orientation (1 to 8), 0 when it carries none.
int GetOrientation(Gdiplus::Image* image);
// The turn that makes a picture of that orientation upright (RotateNoneFlipNone for 1 and unknown values).
Gdiplus::RotateFlipType UprightTurn(int orientation);
// Writes an upright copy of a photograph by its EXIF orientation, without the orientation tag; source
// and target may be the same file. 0 written; -1 empty path; -2 source not readable or not a picture;
// -3 no orientation, already upright, or no encoder; -4 the target could not be written.
int NormalizeOrientation(const CString& source, const CString& target);
// Turns the file by 90, 180 or 270 degrees clockwise and saves it over itself (encoder by its
// extension); other angles only re-encode it.
void RotateFile(const CString& path, int angle);

// At least 16 bytes, starting "GIF87a" or "GIF89a".
bool IsGif(const CString& path);
// At least 16 bytes, starting as a BMP ("BM"), GIF ("GIF87a", "GIF89a"), PNG or JPEG (FF D8) file.
bool IsPictureFile(const CString& path);
// kTypeJpeg, kTypeBmp, kTypePng by the first bytes; kTypeOther for anything else or an unreadable file.
int GetImageType(const CString& path);
// Writes the 160 x 160, 32-bit icon file (105662 bytes) of the picture. Nothing when the picture does
// not load; a file that cannot be written completely is removed (and the failure logged).
void SavePixels160(const CString& imagePath, const CString& iconPath);

}  // namespace ImageHelper
