#pragma once
// The image viewer's presenter, created on first use. Until the viewer is part of the client it only
// logs what it was asked to show; tests put a recorder in its place. User-interface thread only.
#include <vector>

#include "base/CString.h"

class ImagePresenter {
public:
    // The process's viewer, created on the first call (or the one a test put in place).
    static ImagePresenter* GetInstance();
    // Null puts the process's own back. Not owned.
    static void SetInstanceForTesting(ImagePresenter* presenter);

    // Opens the viewer on the list of image URLs at `index`.
    virtual void ShowImageUrls(const std::vector<CString>& urls, int index);

    virtual ~ImagePresenter() = default;
};
