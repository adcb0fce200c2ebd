#include "Presenter/Image/ImagePresenter.h"

#include <cstdint>

#include "Module/Component/ImFileInfo.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/media/ImageHelper.h"
#include "platform/win32/Files.h"

namespace {

ImagePresenter* g_imagePresenter = nullptr;
ImagePresenter* g_testPresenter = nullptr;

constexpr std::int64_t kDefaultImageLimit = 10485760;
constexpr std::int64_t kMaxViewerPixels = 64000000;

std::int64_t ImageLimit() {
    ImageConfig config;
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    if (!im || !im->GetImageConfig(config) || config.AsFileLimit <= 0) return kDefaultImageLimit;
    return config.AsFileLimit;
}

}  // namespace

ImagePresenter* ImagePresenter::GetInstance() {
    if (g_testPresenter) return g_testPresenter;
    if (!g_imagePresenter) g_imagePresenter = new ImagePresenter;
    return g_imagePresenter;
}

void ImagePresenter::DestroyInstance() {
    delete g_imagePresenter;
    g_imagePresenter = nullptr;
}

void ImagePresenter::SetInstanceForTesting(ImagePresenter* presenter) { g_testPresenter = presenter; }

bool ImagePresenter::IsImageTooLarge(const CString& path) {
    // a file that cannot be opened is no picture too large
    if (path.IsEmpty() || FileHelper::IsDirectory(path) || !PathFileExistsW(path)) return false;
    const std::int64_t size = FileHelper::GetFileSize(path);
    if (size > ImageLimit()) return true;
    int width = 0, height = 0;
    if (!ImageHelper::GetImageSize(path, width, height)) return true;
    return std::int64_t{width} * height > kMaxViewerPixels;
}

void ImagePresenter::OpenImage(const CString& path) {
    if (m_viewer) m_viewer(path);
}

void ImagePresenter::ShowImageUrls(const std::vector<CString>& urls, int index) {
    KLOG_INFO("ImagePresenter", u"no image viewer for %d pictures (at %d)", static_cast<int>(urls.size()), index);
}
