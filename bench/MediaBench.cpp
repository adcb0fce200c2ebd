// Voice files and thumbnails against their references, in the same run, rounds of both sides taking
// turns:
// - AMR encoding and decoding of one minute of speech through AmrCodec, against a plain loop over the
//   opencore-amrnb encoder and decoder doing the same file-to-file job (the counter "audio_s" is
//   seconds of sound converted per second);
// - a 160 x 120 thumbnail of a 4000 x 3000 JPEG through ImageHelper, against ImageMagick's Magick++
//   called in this process doing the same: the JPEG decoded at the smallest scale that covers twice the
//   size (as ImageHelper asks its decoder), thumbnailed to exactly 160 x 120 and written as a JPEG.
// - the peak memory of the web view's shrink of a 6001 x 6001 JPEG and PNG (win32::pictures, row by row)
//   into a 6000 x 6000 PNG, against the same job as ImageMagick's Magick++ does it in this process (the
//   JPEG decoded at the scale that covers the new size, scaled by averaging boxes, written as a PNG);
//   its counter "ratio" is the shrink's peak over the reference's.
// Each timed benchmark's counter "ratio" is its time over the reference's. The files are generated into a
// temp folder at start.
#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/StringHelper.h"
#include "base/media/AmrCodec.h"
#include "base/media/ImageHelper.h"
#include "bench/RunEnd.h"
#include "bench/SideBySide.h"
#include "platform/win32/gdi/Gdiplus.h"
#include "platform/win32/gdi/ImageFiles.h"
#include "platform/win32/gdi/PictureShrink.h"
#include "tests/support/LargePicture.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSeconds = 60;
constexpr int kFrames = kSeconds * 50;
constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;

CString W(const fs::path& p) { return StringHelper::Utf8ToCString(p.string().c_str()); }

struct Fixture {
    fs::path dir, wav, amr, photo;

    Fixture() {
        char pattern[] = "/tmp/kx-bench-media-XXXXXX";
        dir = ::mkdtemp(pattern);
        wav = dir / "speech.wav";
        amr = dir / "speech.amr";
        photo = dir / "photo.jpg";
        // A minute of a gliding tone with some noise: the codec has real work.
        std::FILE* f = std::fopen(wav.c_str(), "wb");
        std::string header = AmrCodec::WavHeader(kFrames * 320);
        std::fwrite(header.data(), 1, header.size(), f);
        std::uint32_t seed = 1;
        for (int i = 0; i < kFrames * 160; ++i) {
            seed = seed * 1664525u + 1013904223u;
            double t = i / 8000.0;
            auto s = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * (200 + 50 * t) * t) + (int(seed >> 20) - 2048));
            std::fwrite(&s, 2, 1, f);
        }
        std::fclose(f);
        AmrCodec::WavToAmr(W(wav), W(amr));
        // A photograph-like picture: smooth gradients with fine detail.
        Gdiplus::Bitmap picture(kPhotoWidth, kPhotoHeight);
        Gdiplus::BitmapData data;
        picture.LockBits(nullptr, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB, &data);
        auto* pixels = static_cast<std::uint32_t*>(data.Scan0);
        for (int y = 0; y < kPhotoHeight; ++y)
            for (int x = 0; x < kPhotoWidth; ++x)
                pixels[std::size_t(y) * kPhotoWidth + x] =
                    Gdiplus::Color::MakeARGB(255, BYTE(x / 16 + (x * y) % 7), BYTE(y / 12), BYTE((x + y) / 28 ^ (x & 3)));
        picture.UnlockBits(&data);
        CLSID jpeg;
        ImageHelper::GetEncoderClsid(u"image/jpeg", &jpeg);
        std::uint32_t quality = 90;
        Gdiplus::EncoderParameters p;
        p.Count = 1;
        p.Parameter[0] = {Gdiplus::EncoderQuality, 1, Gdiplus::EncoderParameterValueTypeLong, &quality};
        picture.Save(W(photo).GetString(), &jpeg, &p);
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void SecondsOfSound(benchmark::State& state) {
    state.counters["audio_s"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
}

// The opencore sample encoder's loop: 160 samples in, one 12.2 kbit/s frame out.
void OpencoreEncode(const Fixture& fx) {
    std::FILE* in = std::fopen(fx.wav.c_str(), "rb");
    std::FILE* out = std::fopen((fx.dir / "reference.amr").c_str(), "wb");
    std::fseek(in, AmrCodec::kWavHeaderSize, SEEK_SET);
    std::fwrite("#!AMR\n", 1, 6, out);
    void* encoder = Encoder_Interface_init(0);
    short samples[160];
    unsigned char frame[64];
    while (std::fread(samples, sizeof samples, 1, in) == 1) {
        int n = Encoder_Interface_Encode(encoder, MR122, samples, frame, 0);
        std::fwrite(frame, 1, n, out);
    }
    Encoder_Interface_exit(encoder);
    std::fclose(in);
    std::fclose(out);
}

// The opencore sample decoder's loop: a frame by its header's mode in, 160 samples out.
void OpencoreDecode(const Fixture& fx) {
    static const int kSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
    std::FILE* in = std::fopen(fx.amr.c_str(), "rb");
    std::FILE* out = std::fopen((fx.dir / "reference.wav").c_str(), "wb");
    std::fseek(in, 6, SEEK_SET);
    std::string header = AmrCodec::WavHeader(0);
    std::fwrite(header.data(), 1, header.size(), out);
    void* decoder = Decoder_Interface_init();
    unsigned char frame[32];
    short samples[160];
    while (std::fread(frame, 1, 1, in) == 1) {
        int size = kSizes[(frame[0] >> 3) & 0x0F];
        if (std::fread(frame + 1, 1, size, in) != std::size_t(size)) break;
        Decoder_Interface_Decode(decoder, frame, samples, 0);
        std::fwrite(samples, sizeof samples, 1, out);
    }
    Decoder_Interface_exit(decoder);
    std::fclose(in);
    std::fclose(out);
}

void BM_AmrEncode(benchmark::State& state) {
    Fixture& fx = TheFixture();
    kxbench::SideBySide(
        state, 1,
        [&] {
            if (AmrCodec::WavToAmr(W(fx.wav), W(fx.dir / "ours.amr")) != kFrames) state.SkipWithError("encode failed");
        },
        [&] { OpencoreEncode(fx); });
    SecondsOfSound(state);
}

void BM_AmrDecode(benchmark::State& state) {
    Fixture& fx = TheFixture();
    kxbench::SideBySide(
        state, 1,
        [&] {
            if (AmrCodec::AmrToWav(W(fx.amr), W(fx.dir / "ours.wav")) != kFrames) state.SkipWithError("decode failed");
        },
        [&] { OpencoreDecode(fx); });
    SecondsOfSound(state);
}

void BM_Thumbnail(benchmark::State& state) {
    Fixture& fx = TheFixture();
    const std::string photo = fx.photo.string(), reference = (fx.dir / "reference.jpg").string();
    kxbench::SideBySide(
        state, 1,
        [&] {
            if (!ImageHelper::SaveThumbnail(W(fx.photo), W(fx.dir / "ours.jpg"), 160, 120))
                state.SkipWithError("thumbnail failed");
        },
        [&] {
            try {
                Magick::Image picture;
                picture.quiet(true);
                picture.defineValue("jpeg", "size", "320x240");
                picture.read(photo);
                Magick::Geometry size(160, 120);
                size.aspect(true);
                picture.thumbnail(size);
                picture.write(reference);
            } catch (const Magick::Exception& e) {
                state.SkipWithError(e.what());
            }
        });
}

void BM_ShrinkPeakMemory(benchmark::State& state) {
    Fixture& fx = TheFixture();
    const bool jpeg = state.range(0) == 1;
    const fs::path path = fx.dir / (jpeg ? "large.jpg" : "large.png");
    if (!fs::exists(path) &&
        !kxtest::MakeLargePicture(path, 6001, 6001, jpeg ? kxtest::LargeKind::Jpeg : kxtest::LargeKind::Png)) {
        state.SkipWithError("the picture could not be made");
        return;
    }
    const std::string bytes = TempDir::Read(path);
    for (auto _ : state) {
        std::string png;
        ResetPeak();
        long before = ResidentKiB();
        win32::pictures::Header header;
        const bool shrunk = win32::pictures::ReadHeader(bytes.data(), bytes.size(), header) &&
                            win32::pictures::ShrinkToPng(bytes.data(), bytes.size(), header, 6000, 6000, png);
        const long ours = PeakKiB() - before;
        png.clear();
        png.shrink_to_fit();
        ResetPeak();
        before = ResidentKiB();
        long reference = 0;
        try {
            Magick::Geometry size(6000, 6000);
            size.aspect(true);
            Magick::Image picture;
            picture.quiet(true);
            if (jpeg) picture.defineValue("jpeg", "size", std::string(size));
            picture.read(Magick::Blob(bytes.data(), bytes.size()));
            picture.scale(size);
            picture.magick("PNG");
            Magick::Blob out;
            picture.write(&out);
            reference = PeakKiB() - before;
        } catch (const Magick::Exception& e) {
            state.SkipWithError(e.what());
        }
        if (!shrunk) state.SkipWithError("the shrink failed");
        state.counters["client_KiB"] = static_cast<double>(ours);
        state.counters["reference_KiB"] = static_cast<double>(reference);
        state.counters["ratio"] = reference > 0 ? static_cast<double>(ours) / reference : 0;
    }
}

BENCHMARK(BM_AmrEncode)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_AmrDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ShrinkPeakMemory)->ArgName("jpeg")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    win32::InitImageLibrary();  // as the client starts Magick++
    return kxbench::RunBenchmarks(argc, argv);
}
