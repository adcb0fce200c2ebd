// libFuzzer target: any byte string as a voice file from a peer. The first byte chooses the reader
// (even: an AMR file to decode, odd: a WAV file to encode), the rest is the file. Beyond the
// sanitizers it checks what callers rely on: the frame count matches what was written, and a
// conversion that gives nothing leaves no output file (AMR to WAV).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/StringHelper.h"
#include "base/media/AmrCodec.h"

namespace {

std::string TempName(const char* suffix) { return "/tmp/kx-voice-fuzz-" + std::to_string(::getpid()) + suffix; }

long SizeOf(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string in = TempName(".in"), out = TempName(".out");
    static const int cleanup = std::atexit([] {
        std::remove(in.c_str());
        std::remove(out.c_str());
    });
    (void)cleanup;
    std::FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    std::remove(out.c_str());
    const CString inPath = StringHelper::Utf8ToCString(in.c_str()), outPath = StringHelper::Utf8ToCString(out.c_str());
    if (data[0] % 2 == 0) {
        int frames = AmrCodec::AmrToWav(inPath, outPath);
        if (frames < 0 || frames > AmrCodec::kMaxFrames) std::abort();
        long written = SizeOf(out);
        if (frames == 0 ? written != -1 : written != AmrCodec::kWavHeaderSize + 320L * frames) std::abort();
    } else {
        int frames = AmrCodec::WavToAmr(inPath, outPath);
        if (frames < 0 || (frames > 0 && SizeOf(out) != 6 + 32L * frames)) std::abort();
    }
    return 0;
}
