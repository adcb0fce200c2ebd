#pragma once
// The process-wide cache of decoded images shared by every window. Images are queued by key and file.
#include <vector>

#include "platform/soui/SouiBase.h"

namespace SOUI {

struct ImageCacheTask {
    SStringW key;
    SStringW path;
};

class ImageCache {
public:
    static ImageCache* GetInstance();
    // Destroys the singleton when it exists.
    static void DestroyInstance();
    static bool Exists();
    virtual ~ImageCache() = default;

    // Queues the images of one list.
    void AddTask(const std::vector<ImageCacheTask>& images);
    const std::vector<ImageCacheTask>& Queued() const { return m_queued; }

private:
    ImageCache() = default;
    std::vector<ImageCacheTask> m_queued;
};

}  // namespace SOUI
