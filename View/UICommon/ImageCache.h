#pragma once
// The process-wide cache of decoded pictures of the user-interface layer (avatars, chat images,
// emoticons, spinners). A picture is decoded on logical thread 4 into an "antialias" skin and registered
// on the user-interface thread (2) in the UI library's built-in skin pool under its id at scale 100, so
// that every window can take it by id. Every 10 s the cache drops the pictures no window holds any more
// (a window that shows one holds a reference to its skin), except those added as permanent.
//
// The UI application object makes the one instance at start-up and queues the built-in pictures.
// Everything but the decoding runs on the user-interface thread, without locks.
#include <map>
#include <memory>
#include <vector>

#include "View/ExtendedControls/SAntialiasSkin.h"
#include "platform/soui/Events.h"

class ITrdDispatch;

namespace SOUI {

class SImageView;

// One picture to decode: its file, the id it is registered under, and how.
struct ImageAttr {
    // An empty request (releasable); the caller fills path and id.
    explicit ImageAttr(bool circular = false);
    // A request for (id, path), releasable, not circular.
    ImageAttr(const SStringW& id, const SStringW& path);
    // A request that is never released (the built-in pictures).
    static std::unique_ptr<ImageAttr> Permanent(const SStringW& id, const SStringW& path);
    ~ImageAttr();
    ImageAttr(const ImageAttr&) = delete;
    ImageAttr& operator=(const ImageAttr&) = delete;

    // On the worker: a new skin of the request's size and shape, loaded from the file; false (logged)
    // when it cannot be, the empty skin staying in the request.
    bool MakeImage();

    bool releasable = true;
    SStringW path;
    SStringW id;
    SAntialiasSkin* skin = nullptr;  // one reference, released with the request
    bool circular = false;
    int maxWidth = 180, maxHeight = 180;
};

using ImageAttrList = std::vector<std::unique_ptr<ImageAttr>>;

constexpr int EVT_IMGCACHE_NOTIFY = 10001000;

// A task of the cache has registered its pictures ("on_imgcache_notify"). The requests and the user
// value are the task's; they live during the event only.
class EventImgCacheNotify : public TplEventArgs<EVT_IMGCACHE_NOTIFY> {
public:
    EventImgCacheNotify() : TplEventArgs(nullptr) {}
    const ImageAttrList* images = nullptr;
    int userValue = 0;
};

class ImageCache {
public:
    static constexpr UINT kReleaseIntervalMs = 10000;

    // Sets the instance; starts the release timer (a thread timer of the calling, user-interface thread).
    explicit ImageCache(ITrdDispatch* dispatcher);
    // Stops the timer and forgets the ids; skins already in the pool stay there.
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;
    // The instance, null when there is none.
    static ImageCache* GetInstance();

    // Queues the requests as one task: decoded on thread 4, registered on thread 2, then `done` (when
    // set) called with EventImgCacheNotify. Requests without id, and second requests for an id of the
    // task, are dropped. False when the dispatcher refuses the task (nothing is registered or called).
    bool AddTask(ImageAttrList images, EventHandler done = EventHandler(), int userValue = 0);
    bool AddTask1(std::unique_ptr<ImageAttr> image, EventHandler done = EventHandler(), int userValue = 0);

    // Registers a skin under (id, 100) of the built-in pool, replacing the cache's earlier skin of the id;
    // false when another entry of the pools answers the id.
    bool AddImage(const SStringW& id, SAntialiasSkin* skin, bool releasable);
    // Drops from the pool the cached skins that only the pool holds, kept ids excepted.
    void ReleaseNoRefImages();
    // The "antialias" skin of the id in the built-in pool, or null.
    SAntialiasSkin* GetCachedSkin(const SStringW& id) const;

    // Where the cache's tasks go; the picture objects fetch through it too.
    ITrdDispatch* GetDispatcher() const { return m_dispatcher; }
    bool IsCached(const SStringW& id) const { return m_cached.count(id) != 0; }
    bool IsKept(const SStringW& id) const { return m_kept.count(id) != 0; }
    std::size_t CachedCount() const { return m_cached.size(); }

private:
    static void OnReleaseTimer(HWND, UINT, UINT_PTR id, DWORD);

    ITrdDispatch* m_dispatcher;
    UINT_PTR m_timer = 0;
    std::map<SStringW, int> m_cached;
    std::map<SStringW, int> m_kept;
};

// What windows use of the cache.
class ImageCacheHelper {
public:
    // The cached skin of the id; when there is none and `load` is set, the picture at `path` is queued
    // (circular as asked), `done` and `userValue` going with the task. An empty path is logged.
    static SAntialiasSkin* GetImageSkin(const SStringW& id, bool circular, bool load, const SStringW& path,
                                        EventHandler done = EventHandler(), int userValue = 0);
    // Shows the cached skin of the id in the image window, else `fallback` (and queues the picture as
    // GetImageSkin does); the fallback also stands for a cached skin that could not be decoded (empty).
    // True when the cached skin was found; false (logged) without window or id.
    static bool SetWindowImage(SImageView* window, const SStringW& id, bool circular, bool load, const SStringW& path,
                               EventHandler done, int userValue, SAntialiasSkin* fallback);
};

}  // namespace SOUI
