#pragma once
// The image viewer's presenter as the rest of the client reaches it: whether a picture is fit for the
// viewer, and showing one or a list of them. The viewer's window registers itself as the way pictures are
// shown; until one does, OpenImage shows nothing and ShowImageUrls logs. Tests put a recorder in its
// place. User-interface thread only.
#include <functional>
#include <vector>

#include "base/CString.h"

class ImagePresenter {
public:
    using Viewer = std::function<void(const CString& path)>;

    // The process's presenter, made on first use (or the one a test put in place).
    static ImagePresenter* GetInstance();
    static void DestroyInstance();
    // Null puts the process's own back. Not owned.
    static void SetInstanceForTesting(ImagePresenter* presenter);

    // False when the file cannot be opened; true when it is larger than the message service's image
    // limit (10485760 bytes when that is 0), cannot be loaded as a picture, or has more than 64000000
    // pixels.
    static bool IsImageTooLarge(const CString& path);

    void SetViewer(Viewer viewer) { m_viewer = std::move(viewer); }
    // Shows the picture in the viewer.
    void OpenImage(const CString& path);
    // Opens the viewer on the list of image URLs at `index`.
    virtual void ShowImageUrls(const std::vector<CString>& urls, int index);

    ImagePresenter() = default;
    virtual ~ImagePresenter() = default;

private:
    Viewer m_viewer;
};
