#pragma once
// Short test videos made with FFmpeg's own MPEG-4 Part 2 encoder: a moving gradient of the given size,
// `frames` pictures at `fps`, in an MP4 or a Matroska file, with a display matrix turning the picture
// clockwise by `displayRotation` degrees and/or a stream tag "rotate".
#include <string>

namespace kxtest {

struct VideoSpec {
    std::string container = "mp4";  // or "matroska"
    int width = 64;
    int height = 48;
    int fps = 10;
    int frames = 10;
    int displayRotation = 0;  // 0: no display matrix
    std::string rotateTag;    // empty: none
};

bool WriteTestVideo(const std::string& path, const VideoSpec& spec);

}  // namespace kxtest
