/*
 * Converts voice files between AMR and WAV one frame at a time, so memory use does not grow with
 * the file. AmrToWav checks the magic, takes frame length and header byte from ReadFirstFrame, and
 * then has ReadNextFrame look for that same byte until no whole frame is left. WavToAmr goes the
 * other way: SkipWavHeader finds the samples, and whole blocks of them go to the encoder. Both end
 * in Finish, which returns the frame count or removes the output.
 */
#include "base/media/AmrCodec.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cstring>

#include "base/Logger.h"
#include "platform/win32/Files.h"

namespace AmrCodec {
namespace {

// Frame bytes by mode: bit rate / 400, rounded, plus the header byte.
constexpr int kFrameLengths[8] = {13, 14, 16, 18, 20, 21, 27, 32};

std::FILE* Open(const CString& path, const char16_t* mode) {
    std::FILE* file = nullptr;
    return _wfopen_s(&file, path, mode) == 0 ? file : nullptr;
}

void PutLe32(unsigned char* p, std::uint32_t v) {
    // Shifting makes the byte order independent of the machine: 16000, or 0x3E80, is stored as 80
    // 3E 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
std::uint32_t GetLe32(const unsigned char* p) {
    // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
    // bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Closes the output; on failure also removes it, so no half-written file stays behind.
int Finish(std::FILE* out, const CString& path, int frames, bool ok) {
    // Buffered data may reach the disk only now, so a failing close counts as a failed write.
    if (std::fclose(out) != 0) ok = false;
    if (ok) return frames;
    DeleteFileW(path);
    return 0;
}

}  // namespace

int FrameLength(unsigned char header) {
    // The mode sits in bits 3 to 6: header 0x3C gives mode 7 and so 32 bytes.
    int mode = (header >> 3) & 15;
    return mode < 8 ? kFrameLengths[mode] : 0;
}

std::string WavHeader(std::uint32_t dataBytes) {
    unsigned char h[kWavHeaderSize] = {};
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so 46 - 8 = 38 bytes of header are added to
    // the samples.
    PutLe32(h + 4, dataBytes + 38);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 18);
    PutLe16(h + 20, 1);      // PCM
    PutLe16(h + 22, 1);      // mono
    PutLe32(h + 24, 8000);   // samples per second
    PutLe32(h + 28, 16000);  // bytes per second
    PutLe16(h + 32, 2);      // block align
    PutLe16(h + 34, 16);     // bits per sample
    PutLe16(h + 36, 0);      // extra format bytes
    std::memcpy(h + 38, "data", 4);
    PutLe32(h + 42, dataBytes);
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

bool WriteWavHeader(std::FILE* file, int frames) {
    // 50 frames, one second of speech, give 50 * 320 = 16000 bytes; kMaxFrames gives 57600000,
    // well within 32 bits.
    const std::string header = WavHeader(static_cast<std::uint32_t>(frames) * kFrameBytesPcm);
    return std::fwrite(header.data(), 1, header.size(), file) == header.size();
}

bool ReadFirstFrame(std::FILE* file, unsigned char frame[kMaxFrameBytes], int& length, unsigned char& header) {
    int c = std::fgetc(file);
    if (c == EOF) return false;
    int n = FrameLength(static_cast<unsigned char>(c));
    if (n == 0) {
        KLOG_WARN("Amr", u"frame mode %d is not a speech mode", (c >> 3) & 15);
        return false;
    }
    frame[0] = static_cast<unsigned char>(c);
    if (std::fread(frame + 1, 1, n - 1, file) != static_cast<std::size_t>(n - 1)) return false;
    length = n;
    header = frame[0];
    return true;
}

bool ReadNextFrame(std::FILE* file, unsigned char frame[kMaxFrameBytes], int length, unsigned char header) {
    if (length < 1 || length > kMaxFrameBytes) return false;
    // An int, so that EOF stays distinct from a byte of 0xFF.
    int c;
    while ((c = std::fgetc(file)) != EOF && c != header) {
    }
    if (c == EOF) return false;
    frame[0] = header;
    return std::fread(frame + 1, 1, length - 1, file) == static_cast<std::size_t>(length - 1);
}

bool SkipWavHeader(std::FILE* file) {
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return false;
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, file) == 8) {
        if (std::memcmp(chunk, "data", 4) == 0) return true;
        // Chunks are padded to an even size.
        long size = static_cast<long>(GetLe32(chunk + 4));
        // The padding byte is skipped as well: a chunk of 5 bytes moves the position by 6, one of
        // 18 by 18.
        if (std::fseek(file, size + (size & 1), SEEK_CUR) != 0) return false;
    }
    return false;
}

int AmrToWav(const CString& amrPath, const CString& wavPath) {
    std::FILE* in = Open(amrPath, u"rb");
    if (!in) return 0;
    unsigned char magic[sizeof kMagic];
    unsigned char frame[kMaxFrameBytes] = {};
    int length = 0;
    unsigned char header = 0;
    // Nothing is written unless the first frame is a whole speech frame.
    if (std::fread(magic, 1, sizeof magic, in) != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
        !ReadFirstFrame(in, frame, length, header)) {
        std::fclose(in);
        return 0;
    }
    std::FILE* out = Open(wavPath, u"wb+");
    if (!out) {
        std::fclose(in);
        return 0;
    }
    // A header for zero frames holds the place; once the count is known, it is overwritten from
    // the start of the file.
    bool ok = WriteWavHeader(out, 0);
    void* decoder = Decoder_Interface_init();
    int count = 0;
    short samples[kFrameSamples];
    while (ok && decoder) {
        Decoder_Interface_Decode(decoder, frame, samples, 0);
        ++count;
        ok = std::fwrite(samples, sizeof samples, 1, out) == 1;
        std::memset(frame, 0, sizeof frame);
        if (count == kMaxFrames) {
            KLOG_WARN("Amr", u"voice file longer than %d frames, the rest is left out", kMaxFrames);
            // `ok` stays true here, so the shortened WAV file is kept and its header gets the
            // capped count.
            break;
        }
        // Running out of frames is the normal end, not a failure: a last frame cut short is
        // dropped and those before it are kept.
        if (!ReadNextFrame(in, frame, length, header)) break;
    }
    if (decoder) Decoder_Interface_exit(decoder);
    else ok = false;
    std::fclose(in);
    ok = ok && std::fseek(out, 0, SEEK_SET) == 0 && WriteWavHeader(out, count);
    return Finish(out, wavPath, count, ok);
}

int WavToAmr(const CString& wavPath, const CString& amrPath) {
    std::FILE* in = Open(wavPath, u"rb");
    if (!in) return 0;
    std::FILE* out = Open(amrPath, u"wb");
    if (!out) {
        std::fclose(in);
        return 0;
    }
    bool ok = std::fwrite(kMagic, sizeof kMagic, 1, out) == 1;
    int count = 0;
    if (ok && SkipWavHeader(in)) {
        // 0 turns discontinuous transmission off, so silence is encoded as MR122 frames too and
        // the header byte stays the same throughout, which AmrToWav relies on.
        void* encoder = Encoder_Interface_init(0);
        ok = encoder != nullptr;
        short samples[kFrameSamples];
        unsigned char frame[64];  // the encoder's largest frame is 32 bytes
        while (ok && std::fread(samples, sizeof samples, 1, in) == 1) {
            int n = Encoder_Interface_Encode(encoder, MR122, samples, frame, 0);
            ok = n > 0 && std::fwrite(frame, 1, n, out) == static_cast<std::size_t>(n);
            ++count;
        }
        if (encoder) Encoder_Interface_exit(encoder);
    }
    std::fclose(in);
    return Finish(out, amrPath, count, ok);
}

}  // namespace AmrCodec
