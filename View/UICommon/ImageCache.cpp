/*
 * Decodes pictures on a worker thread and shares them between windows through the built-in skin
 * pool. A window asks ImageCacheHelper, which answers from the pool or queues a request; AddTask
 * has the worker call MakeImage and then the user-interface thread call AddImage, before the
 * caller's handler runs. Lifetime rests on reference counts: the request, the pool and the windows
 * showing a skin hold their own, and the timer's sweep drops a skin once the pool's is the last.
 */
#include "View/UICommon/ImageCache.h"

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ThreadCheck.h"
#include "View/ExtendedControls/SImageView.h"
#include "base/Logger.h"
#include "platform/soui/SApplication.h"
#include "platform/win32/Window.h"

namespace SOUI {
namespace {

ImageCache* g_cache = nullptr;

SSkinPool* BuiltinPool() {
    SApplication* app = SApplication::getSingletonPtr();
    return app ? app->GetBuiltinSkinPool() : nullptr;
}

// For log lines: on a 64-bit build the upper half of the address is cut off to fit %08x.
unsigned Address(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// One task: its requests (an id once each), and what to call when they are registered.
struct CacheTask {
    ImageAttrList images;
    EventHandler done;
    int userValue = 0;

    void AddImageAttr(std::unique_ptr<ImageAttr> image) {
        if (!image || image->id.IsEmpty()) return;
        // The first request for an id wins; a later one is destroyed here with its own path and
        // shape, even if they differ.
        for (const auto& queued : images)
            if (queued->id == image->id) return;
        KLOG_INFO("ImgCahce", u"add image attr id:%s, path:%s", image->id, image->path);
        images.push_back(std::move(image));
    }
};

}  // namespace

// --- requests

ImageAttr::ImageAttr(bool circularShape) : circular(circularShape) {}

ImageAttr::ImageAttr(const SStringW& imageId, const SStringW& imagePath) : path(imagePath), id(imageId) {}

std::unique_ptr<ImageAttr> ImageAttr::Permanent(const SStringW& id, const SStringW& path) {
    auto image = std::make_unique<ImageAttr>(id, path);
    image->releasable = false;
    return image;
}

ImageAttr::~ImageAttr() {
    // Gives back the request's own reference. A registered skin survives this because AddImage
    // took another one for the pool.
    if (skin) skin->Release();
}

bool ImageAttr::MakeImage() {
    // Drops the skin of an earlier call, so that a repeated call does not leak it.
    if (skin) skin->Release();
    skin = new SAntialiasSkin;
    skin->SetMaxSize(maxWidth, maxHeight);
    skin->SetCircular(circular);
    if (skin->LoadFromFile(path)) return true;
    KLOG_ERROR("ImgCache", u"Cannt load image file id:%s, path:%s", id, path);
    return false;
}

// --- the cache

ImageCache::ImageCache(ITrdDispatch* dispatcher) : m_dispatcher(dispatcher) {
    g_cache = this;
    // Without a window the system picks the timer's id, which is kept for the comparison in
    // OnReleaseTimer and for KillTimer. The ticks come through the message loop of the creating
    // thread.
    m_timer = ::SetTimer(nullptr, 0, kReleaseIntervalMs, &ImageCache::OnReleaseTimer);
}

ImageCache::~ImageCache() {
    if (m_timer) ::KillTimer(nullptr, m_timer);
    m_cached.clear();
    m_kept.clear();
    if (g_cache == this) g_cache = nullptr;
}

ImageCache* ImageCache::GetInstance() { return g_cache; }

void ImageCache::OnReleaseTimer(HWND, UINT, UINT_PTR id, DWORD) {
    // The callback gets no object pointer, hence the global. The id check ignores a tick still
    // queued from a timer that was already killed.
    if (g_cache && id == g_cache->m_timer) g_cache->ReleaseNoRefImages();
}

bool ImageCache::AddTask(ImageAttrList images, EventHandler done, int userValue) {
    auto task = std::make_unique<CacheTask>();
    task->done = std::move(done);
    task->userValue = userValue;
    for (auto& image : images) task->AddImageAttr(std::move(image));
    // The two steps run one after the other on the same task, so the requests need no lock: the
    // worker is finished with them when the user-interface step begins.
    const int id = DispatchTask(
        m_dispatcher, LogicalThread::Settings, std::move(task),
        [](CacheTask& t) {
            KX_DCHECK_ON_THREAD(LogicalThread::Settings);
            // The result is not looked at: a picture that failed to load goes on with its empty
            // skin and is registered like the others.
            for (auto& image : t.images) image->MakeImage();
        },
        LogicalThread::UI,
        [](CacheTask& t) {
            KX_DCHECK_ON_THREAD(LogicalThread::UI);
            ImageCache* cache = GetInstance();
            for (auto& image : t.images)
                if (cache) cache->AddImage(image->id, image->skin, image->releasable);
            // The handler runs even when a picture failed to decode, AddImage refused it or the
            // cache is gone, so being called does not prove that an id can be found.
            if (t.done) {
                EventImgCacheNotify e;
                e.images = &t.images;
                e.userValue = t.userValue;
                t.done(&e);
            }
        });
    if (!id) KLOG_ERROR("ImageCache", u"the picture task was refused");
    return id != 0;
}

bool ImageCache::AddTask1(std::unique_ptr<ImageAttr> image, EventHandler done, int userValue) {
    ImageAttrList images;
    images.push_back(std::move(image));
    return AddTask(std::move(images), std::move(done), userValue);
}

bool ImageCache::AddImage(const SStringW& id, SAntialiasSkin* skin, bool releasable) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    SApplication* app = SApplication::getSingletonPtr();
    SSkinPool* pool = BuiltinPool();
    if (!app || !pool || !skin || id.IsEmpty()) return false;
    // Asks the whole application, not just the built-in pool. An id that is missing from the
    // built-in pool but answered elsewhere belongs to another skin and is refused below.
    ISkinObj* answered = app->GetSkin(id, 100);
    if (pool->HasKey(id, 100)) {
        pool->RemoveKeyObject(id, 100);  // the new picture replaces the cache's earlier one
    } else if (answered) {
        KLOG_ERROR("ImgCahce", u"image id already taken:%s", id);
        return false;
    }
    // This reference is the pool's; the caller keeps its own and still has to release it.
    skin->AddRef();
    pool->AddKeyObject(id, 100, skin);
    // Both maps serve as sets and their values are not used. An id once in m_kept stays there
    // until the cache is destroyed, even if a releasable picture replaces it later.
    m_cached[id] = 0;
    if (!releasable) m_kept[id] = 0;
    KLOG_INFO("ImgCahce", u"add image id:%s, addr:%08x", id, Address(skin));
    return true;
}

void ImageCache::ReleaseNoRefImages() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    SSkinPool* pool = BuiltinPool();
    if (!pool) return;
    for (auto it = m_cached.begin(); it != m_cached.end();) {
        const SStringW& id = it->first;
        ISkinObj* skin = pool->HasKey(id, 100) ? pool->GetSkin(id, 100) : nullptr;
        if (!skin || m_kept.count(id)) {
            ++it;
            continue;
        }
        // Release returns the remaining count, so this pair reads it without changing it. With the
        // pool and one window holding the skin it goes 2, 3, 2 and the skin stays; with the pool
        // alone it goes 1, 2, 1 and the skin is dropped.
        skin->AddRef();
        if (skin->Release() != 1) {  // a window holds it besides the pool
            ++it;
            continue;
        }
        KLOG_INFO("ImageCache", u"release image:%s, addr:%08x", id, Address(skin));
        pool->RemoveKeyObject(id, 100);
        // The reference id points into this map entry, so the log line and the pool removal have
        // to come before the erase.
        it = m_cached.erase(it);
    }
}

SAntialiasSkin* ImageCache::GetCachedSkin(const SStringW& id) const {
    SSkinPool* pool = BuiltinPool();
    // An entry of another skin class under this id gives null, as a missing one does.
    return pool ? dynamic_cast<SAntialiasSkin*>(pool->GetSkin(id, 100)) : nullptr;
}

// --- what windows use

SAntialiasSkin* ImageCacheHelper::GetImageSkin(const SStringW& id, bool circular, bool load, const SStringW& path,
                                               EventHandler done, int userValue) {
    ImageCache* cache = ImageCache::GetInstance();
    if (!cache) return nullptr;
    // On a hit the handler is not called and the circular flag has no effect: the skin keeps the
    // shape it was first decoded with.
    if (SAntialiasSkin* skin = cache->GetCachedSkin(id)) return skin;
    if (path.IsEmpty()) {
        KLOG_ERROR("ImageCache", u"path is null for image:%s", id);
    } else if (load) {
        // Requests still under way are not looked up. Two misses for one id in quick succession
        // queue two tasks, and the skin registered later replaces the earlier one.
        auto image = std::make_unique<ImageAttr>(circular);
        image->path = path;
        image->id = id;
        cache->AddTask1(std::move(image), std::move(done), userValue);
    }
    return nullptr;
}

bool ImageCacheHelper::SetWindowImage(SImageView* window, const SStringW& id, bool circular, bool load,
                                      const SStringW& path, EventHandler done, int userValue, SAntialiasSkin* fallback) {
    if (!window) {
        KLOG_ERROR("ImageCache", u"window is NULL");
        return false;
    }
    if (id.IsEmpty()) {
        KLOG_ERROR("ImageCache", u"version is NULL");
        return false;
    }
    SAntialiasSkin* cached = GetImageSkin(id, circular, load, path, std::move(done), userValue);
    // a picture that could not be decoded is cached empty (it is not decoded again): the fallback shows
    SAntialiasSkin* shown = cached && cached->GetFrameCount() > 0 ? cached : fallback;
    // Setting the same skin again is spared; a repaint is enough.
    if (window->GetImageSkin() == shown) window->Invalidate();
    else window->SetSkin(shown);
    // Tells whether the id was in the cache, not what is visible: an empty cached skin gives true
    // although the fallback is shown.
    return cached != nullptr;
}

}  // namespace SOUI
