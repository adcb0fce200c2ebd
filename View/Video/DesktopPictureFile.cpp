/*
 * Writes a desktop picture's pixels to an image file by way of a temporary GDI bitmap.
 */
#include "View/Video/DesktopPictureFile.h"

#include "base/media/ImageHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/gdi/Gdi.h"

namespace SOUI {

bool SaveDesktopPicture(const win32::DesktopPicture& picture, const CString& path) {
    // CreateBitmap reads width times height pixels from the buffer, so a shorter one would be
    // overrun; the cast makes the product size_t, beyond int's range.
    if (picture.Empty() || picture.bgra.size() != static_cast<std::size_t>(picture.width) * picture.height) return false;
    HBITMAP bitmap = CreateBitmap(picture.width, picture.height, 1, 32, picture.bgra.data());
    if (!bitmap) return false;
    const bool saved = ImageHelper::SaveHBitmapByPath(bitmap, path) == 1;
    DeleteObject(bitmap);
    if (!saved) DeleteFileW(path);  // nothing half-written stays
    return saved;
}

}  // namespace SOUI
