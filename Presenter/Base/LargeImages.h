#pragma once
// Pictures rewritten before use: as a JPEG of a given size or quality, and very large pictures (more
// than win32::pictures::kLargePixels pixels) as a reduced copy beside the source file, whose longer side
// is win32::pictures::kLargeLongerSide. Blocking file work on the caller's thread; failures are reported
// only by the results.
#include "base/CString.h"
#include "platform/win32/gdi/Gdiplus.h"

namespace CommonCall {

// The installed encoder whose MIME type is exactly "image/jpeg".
bool GetJpegEncoderClsid(CLSID* clsid);
// The picture drawn into exactly width x height (high-quality interpolation and smoothing) and saved as
// a JPEG; the aspect ratio is the caller's.
bool ResizeToJpeg(const CString& source, const CString& target, unsigned height, unsigned width);
// The picture saved as a JPEG of the quality (0 to 100).
bool SaveAsJpeg(const CString& source, const CString& target, unsigned long quality);
// The path to show or send: "<stem>_compress.<ext>" beside the source (made once, then reused) for a
// picture above the bound, else the path itself, also when the picture cannot be read or reduced.
CString CompressLargeImage(const CString& path);

}  // namespace CommonCall
