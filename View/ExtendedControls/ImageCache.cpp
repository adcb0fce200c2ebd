/*
 * Holds one process-wide list of image tasks, made on first use; AddTask appends in order, keeping
 * duplicates, and after DestroyInstance the next GetInstance starts empty.
 */
#include "View/ExtendedControls/ImageCache.h"

namespace SOUI {
namespace {
ImageCache* g_cache = nullptr;
}

ImageCache* ImageCache::GetInstance() {
    if (!g_cache) g_cache = new ImageCache;
    return g_cache;
}

void ImageCache::DestroyInstance() {
    delete g_cache;
    g_cache = nullptr;
}

bool ImageCache::Exists() { return g_cache != nullptr; }

void ImageCache::AddTask(const std::vector<ImageCacheTask>& images) {
    m_queued.insert(m_queued.end(), images.begin(), images.end());
}

}  // namespace SOUI
