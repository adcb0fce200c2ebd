#include "Presenter/Image/ImagePresenter.h"

#include "base/Logger.h"

namespace {
ImagePresenter* g_testPresenter = nullptr;
}

ImagePresenter* ImagePresenter::GetInstance() {
    static ImagePresenter* instance = new ImagePresenter;
    return g_testPresenter ? g_testPresenter : instance;
}

void ImagePresenter::SetInstanceForTesting(ImagePresenter* presenter) { g_testPresenter = presenter; }

void ImagePresenter::ShowImageUrls(const std::vector<CString>& urls, int index) {
    KLOG_INFO("ImagePresenter", u"no image viewer for %d pictures (at %d)", static_cast<int>(urls.size()), index);
}
