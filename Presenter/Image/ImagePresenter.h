#pragma once
// The image viewer's presenter as the rest of the client reaches it: whether a picture is fit for the
// viewer, and showing one. The viewer's window registers itself as the way pictures are shown; until
// one does, OpenImage shows nothing. User-interface thread.
#include <functional>

#include "base/CString.h"

class ImagePresenter {
public:
    using Viewer = std::function<void(const CString& path)>;

    // Made on first use.
    static ImagePresenter* GetInstance();
    static void DestroyInstance();

    // False when the file cannot be opened; true when it is larger than the message service's image
    // limit (10485760 bytes when that is 0), cannot be loaded as a picture, or has more than 64000000
    // pixels.
    static bool IsImageTooLarge(const CString& path);

    void SetViewer(Viewer viewer) { m_viewer = std::move(viewer); }
    // Shows the picture in the viewer.
    void OpenImage(const CString& path);

private:
    ImagePresenter() = default;
    Viewer m_viewer;
};
