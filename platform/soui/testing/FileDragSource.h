#pragma once
// For screen tests of dropped files: a window of its own on the desktop that offers a list of files to
// drag ("text/uri-list"), as a file manager would. A test presses on it, moves the pointer away to start
// the drag, onto the target, and releases there (XTEST). Needs the on-screen window system.
#include <memory>
#include <vector>

#include "platform/soui/Render.h"

namespace SOUI {

class FileDragSource {
public:
    FileDragSource(const RECT& screenRect, std::vector<SStringW> files);
    ~FileDragSource();
    FileDragSource(const FileDragSource&) = delete;
    FileDragSource& operator=(const FileDragSource&) = delete;

    bool IsShown() const;
    // A drag under way; and once it has ended (dropped or not), until the next one starts.
    bool DragStarted() const;
    bool DragEnded() const;
    // The window under the pointer said it takes the files.
    bool DropAccepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace SOUI
