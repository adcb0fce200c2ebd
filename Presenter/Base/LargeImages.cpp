#include "Presenter/Base/LargeImages.h"

#include <cstdint>
#include <memory>
#include <string>

#include "base/FileHelper.h"
#include "base/Format.h"
#include "base/media/ImageHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/gdi/ImageFiles.h"
#include "platform/win32/gdi/PictureShrink.h"

using namespace Gdiplus;

namespace {

// The source loaded with a usable size and the JPEG encoder; null otherwise.
std::unique_ptr<Image> LoadForJpeg(const CString& source, CLSID* clsid) {
    auto image = std::make_unique<Image>(source.GetString());
    if (image->GetLastStatus() != Ok || image->GetWidth() < 1 || image->GetHeight() < 1) return nullptr;
    if (!CommonCall::GetJpegEncoderClsid(clsid)) return nullptr;
    return image;
}

// The picture's bytes and its kind and size from its headers; the kind stays Unknown for a kind
// without a header reader here. False when the file cannot be read or its header is broken.
bool ReadPicture(const CString& path, std::string& bytes, win32::pictures::Header& header) {
    if (!win32::ReadFileBytes(path.GetString(), bytes, kMaxFileBytes)) return false;
    return win32::pictures::ReadHeader(bytes.data(), bytes.size(), header) ||
           header.kind == win32::pictures::Kind::Unknown;
}

// The reduced copy in the source's format. A JPEG or PNG is shrunk row by row, so that memory never
// holds the large picture; other kinds go through the image layer whole.
bool WriteReduced(const CString& source, const std::string& bytes, const win32::pictures::Header& header,
                  const CString& target, unsigned width, unsigned height) {
    std::string png;
    if (!win32::pictures::ShrinkToPng(bytes.data(), bytes.size(), header, width, height, png))
        return ImageHelper::SaveThumbnail(source, target, static_cast<int>(width), static_cast<int>(height));
    CLSID clsid;
    std::unique_ptr<Image> reduced(Image::FromBytes(png.data(), png.size()));
    return reduced->GetLastStatus() == Ok && ImageHelper::GetEncoderClsidByPath(source, &clsid) &&
           reduced->Save(target.GetString(), &clsid) == Ok;
}

}  // namespace

namespace CommonCall {

bool GetJpegEncoderClsid(CLSID* clsid) { return ImageHelper::GetEncoderClsid(u"image/jpeg", clsid) >= 0; }

bool ResizeToJpeg(const CString& source, const CString& target, unsigned height, unsigned width) {
    CLSID clsid;
    std::unique_ptr<Image> image = LoadForJpeg(source, &clsid);
    if (!image || width < 1 || height < 1) return false;
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height), PixelFormat32bppARGB);
    if (bitmap.GetLastStatus() != Ok) return false;
    Graphics graphics(&bitmap);
    if (graphics.GetLastStatus() != Ok || graphics.SetInterpolationMode(InterpolationModeHighQuality) != Ok ||
        graphics.SetSmoothingMode(SmoothingModeHighQuality) != Ok ||
        graphics.DrawImage(image.get(), 0, 0, static_cast<int>(width), static_cast<int>(height)) != Ok)
        return false;
    return bitmap.Save(target.GetString(), &clsid) == Ok;
}

bool SaveAsJpeg(const CString& source, const CString& target, unsigned long quality) {
    CLSID clsid;
    std::unique_ptr<Image> image = LoadForJpeg(source, &clsid);
    if (!image) return false;
    std::uint32_t value = static_cast<std::uint32_t>(quality);
    EncoderParameters parameters;
    parameters.Count = 1;
    parameters.Parameter[0].Guid = EncoderQuality;
    parameters.Parameter[0].NumberOfValues = 1;
    parameters.Parameter[0].Type = EncoderParameterValueTypeLong;
    parameters.Parameter[0].Value = &value;
    return image->Save(target.GetString(), &clsid, &parameters) == Ok;
}

CString CompressLargeImage(const CString& path) {
    std::string bytes;
    win32::pictures::Header header;
    if (!ReadPicture(path, bytes, header)) return path;
    if (header.kind == win32::pictures::Kind::Unknown) {
        int width = 0, height = 0;
        if (!ImageHelper::GetImageSize(path, width, height) || width < 1 || height < 1) return path;
        header.width = static_cast<unsigned>(width);
        header.height = static_cast<unsigned>(height);
    }
    // beyond what the image layer takes at all: left alone
    if (std::uint64_t{header.width} * header.height > kMaxPixels) return path;
    unsigned newWidth = 0, newHeight = 0;
    if (!win32::pictures::LargePictureSize(header.width, header.height, newWidth, newHeight)) return path;
    // the copy's name from the file name alone: a dot in a folder name does not move it elsewhere
    CString folder, stem, extension;
    FileHelper::SplitPath(path, folder, stem, extension);
    const CString reduced = extension.IsEmpty() ? CString(FormatW(u"%s%s_compress", folder, stem))
                                                : CString(FormatW(u"%s%s_compress.%s", folder, stem, extension));
    if (PathFileExistsW(reduced) || WriteReduced(path, bytes, header, reduced, newWidth, newHeight))
        return reduced;
    return path;
}

}  // namespace CommonCall
