// libFuzzer target: any byte string as a picture from a peer (an image in a message, an avatar, an
// emoticon), read the way the picture skin reads it: its size, its frames and their delays, every frame
// decoded. Beyond the sanitizers it checks the limits: no more than kMaxFrames frames, an animation of
// no more than kMaxAnimationPixels pixels in all, one delay per frame, and every frame the picture's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/win32/gdi/Gdiplus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Gdiplus;
    std::unique_ptr<Image> image(Image::FromBytes(data, size));
    if (image->GetLastStatus() != Ok) return 0;
    GUID dimension;
    if (image->GetFrameDimensionsCount() != 1 || image->GetFrameDimensionsList(&dimension, 1) != Ok) std::abort();
    const UINT frames = image->GetFrameCount(&dimension);
    const std::uint64_t pixels = std::uint64_t(image->GetWidth()) * image->GetHeight();
    if (frames == 0 || frames > kMaxFrames || pixels == 0 || pixels > kMaxPixels) std::abort();
    if (frames > 1 && pixels * frames > kMaxAnimationPixels) std::abort();
    PropertyItem delays;
    if (image->GetPropertyItem(PropertyTagFrameDelay, &delays) == Ok && delays.value.size() != std::size_t(frames) * 4)
        std::abort();
    auto* bitmap = static_cast<Bitmap*>(image.get());
    for (UINT f = 0; f < frames; ++f) {
        if (image->SelectActiveFrame(&dimension, f) != Ok) std::abort();
        BitmapData locked;
        if (bitmap->LockBits(nullptr, ImageLockModeRead, image->GetPixelFormat(), &locked) != Ok) return 0;  // undecodable
        if (locked.Width != image->GetWidth() || locked.Height != image->GetHeight()) std::abort();
        bitmap->UnlockBits(&locked);
    }
    return 0;
}
