#pragma once
// For tests of tray icons: the desktop's tray watcher ("org.kde.StatusNotifierWatcher") on the session
// bus at `busAddress`, served from a thread of its own. It keeps the items that register and plays the
// tray's host: it reads their properties and clicks them (Activate, ContextMenu ...).
// Reads and clicks are asked from the calling thread and answered through its main context.
#include <memory>
#include <string>
#include <vector>

namespace SOUI {

class StatusNotifierWatcher {
public:
    struct Item {
        std::string sender;  // the item's connection
        std::string path;    // its object
    };
    struct Shown {
        bool ok = false;
        std::string title, tooltip;  // Title, and the title of ToolTip
        int width = 0, height = 0;   // of the first IconPixmap
        unsigned firstPixel = 0;     // its first pixel, 0xAARRGGBB
    };

    explicit StatusNotifierWatcher(const std::string& busAddress);
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // True once it holds its name on the bus.
    bool Ok() const { return m_ok; }
    std::vector<Item> Items() const;
    // Asks the item for its properties as the host reads them; Seen() has them once they came. The
    // item answers on its own thread's loop, which the caller keeps running meanwhile.
    void Read(const Item& item);
    Shown Seen() const;
    // Calls a method of two ints (Activate, SecondaryActivate, ContextMenu) on the item, not waiting.
    void Call(const Item& item, const std::string& method, int x, int y);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    bool m_ok = false;
};

}  // namespace SOUI
