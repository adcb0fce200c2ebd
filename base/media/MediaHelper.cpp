/*
 * Takes a still picture out of a video file: packets of the first video stream are decoded until
 * one picture comes out, which is converted to YUVJ420P and encoded as a single JPEG.
 * SaveVideoSnapshot does the reading and hands the converted frame to SaveFrameAsJpeg, which can
 * also be called alone. FFmpeg objects sit in owning pointers, so an early return frees what was
 * built so far. The one process-wide state is FFmpeg's log callback, which both functions install
 * through InitOnce before their other FFmpeg calls.
 */
#include "base/media/MediaHelper.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Files.h"

namespace MediaHelper {
namespace {

constexpr const char* kMediaHelperTag = "Media";

// avformat_close_input and the three free functions below take the address of a pointer and null
// it; here that is only the deleter's own copy. sws_freeContext is the exception and takes the
// plain pointer.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

// FFmpeg's own errors go to the client's log instead of the standard error stream.
void InitOnce() {
    static std::once_flag once;
    // The callback belongs to the whole process, so it is set a single time, whichever thread
    // comes first.
    std::call_once(once, [] {
        av_log_set_callback([](void*, int level, const char* format, va_list args) {
            if (level > AV_LOG_ERROR) return;
            char line[512];
            std::vsnprintf(line, sizeof line, format, args);
            std::size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
            if (n > 0) KLOG_ERROR("FFmpeg", u"%S", line);
        });
    });
}

// The only way in: local files, with a deadline checked by FFmpeg's blocking calls.
struct Deadline {
    std::chrono::steady_clock::time_point until;
    static int Passed(void* self) {
        // A steady clock keeps the limit right when the system time is changed; a result of 1
        // makes FFmpeg give up the blocking call with an error.
        return std::chrono::steady_clock::now() > static_cast<Deadline*>(self)->until ? 1 : 0;
    }
};

// The explicit "file:" keeps FFmpeg from reading the start of the path as a protocol name, be it a
// drive letter or something like "http:". FFmpeg takes file names as UTF-8 on Windows.
std::string FileUrl(const CString& path) { return "file:" + StringHelper::CStringToUtf8(path); }

void Fail(const char16_t* text) { KLOG_ERROR(kMediaHelperTag, u"%s", text); }

// The clockwise turn stored with the stream; false when there is none.
bool ReadRotation(const AVStream* stream, int& rotation) {
    // The tag wins over the matrix. The remainder keeps its sign: "450" gives 90, "-90" stays -90,
    // and text without a number gives 0 yet still counts as found.
    if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        rotation = std::atoi(tag->value) % 360;
        return true;
    }
    std::size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return false;
    // The matrix turns counter-clockwise.
    double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return false;
    // The sign is turned first, then the remainder is lifted into 0 to 359: a stored angle of 90
    // becomes -90 and then 270, and -90 becomes 90.
    long turn = -std::lround(angle) % 360;
    rotation = static_cast<int>(turn < 0 ? turn + 360 : turn);
    return true;
}

}  // namespace

int SaveVideoSnapshot(const CString& videoPath, const CString& jpegPath, int& duration, int& rotation) {
    InitOnce();
    CString jpeg = jpegPath;
    jpeg.Replace(u"\\", u"/");

    // Declared before `input`, so it is destroyed after it: FFmpeg keeps a pointer to this object
    // for as long as the context is open.
    Deadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(kSnapshotDeadlineMs)};
    // The context is allocated by hand because the interrupt callback has to be in place before
    // avformat_open_input, which may already block.
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return -1;
    raw->interrupt_callback.callback = &Deadline::Passed;
    raw->interrupt_callback.opaque = &deadline;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&raw, FileUrl(videoPath).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {  // the context is freed on failure
        Fail(u"av open input file failed!");
        return -1;
    }
    FormatPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        Fail(u"av find stream info failed!");
        return -1;
    }
    // FFmpeg counts in AV_TIME_BASE units, a million to the second; the division drops the
    // fraction, so 12900000 gives 12.
    duration = input->duration == AV_NOPTS_VALUE ? 0 : static_cast<int>(input->duration / AV_TIME_BASE);

    AVStream* stream = nullptr;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            stream = input->streams[i];
            break;
        }
    if (!stream) {
        Fail(u"find video stream failed!");
        return -1;
    }
    // The result is not needed: without a stored turn `rotation` keeps the value the caller gave
    // it.
    ReadRotation(stream, rotation);

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        Fail(u"avcode find decoder failed!");
        return -1;
    }
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        Fail(u"avcode open failed!");
        return -1;
    }
    FramePtr picture(av_frame_alloc()), converted(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!picture || !converted || !packet) {
        Fail(u"avcodec alloc frame failed!");
        return -1;
    }

    // Hands the next picture out of the decoder to `picture`; false when it has none now.
    auto receive = [&] { return avcodec_receive_frame(decoder.get(), picture.get()) == 0; };
    // A round feeds one packet of the chosen stream and asks for one picture, since a decoder may
    // need several packets before the first comes out. Packets of other streams are skipped and
    // not counted.
    bool got = false, draining = false;
    int packets = 0;
    while (!got) {
        if (!draining) {
            int read = av_read_frame(input.get(), packet.get());
            // Any read error lands here, the passed deadline included, so a picture already held
            // in the decoder still gets a chance.
            if (read < 0) {
                draining = true;  // the end: flush what the decoder holds back
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                bool ours = packet->stream_index == stream->index;
                if (ours) avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
                if (!ours) continue;
                if (++packets > kMaxPacketsBeforePicture) {
                    Fail(u"no picture in the first packets");
                    return -1;
                }
            }
        }
        got = receive();
        // While draining, no new input can come, so one failed receive is final.
        if (!got && draining) break;
    }
    if (!got) {
        Fail(u"no decodable picture");
        return -1;
    }

    // The size of the decoded picture counts, not the one the container announced; it is checked
    // before the conversion buffer is allocated.
    const int width = picture->width, height = picture->height;
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        Fail(u"picture size refused");
        return -1;
    }
    converted->format = AV_PIX_FMT_YUVJ420P;
    converted->width = width;
    converted->height = height;
    // av_frame_get_buffer works out the planes from format, width and height, so these are set
    // first; 0 lets FFmpeg choose the alignment.
    if (av_frame_get_buffer(converted.get(), 0) < 0) {
        Fail(u"av malloc failed!");
        return -1;
    }
    ScalerPtr scaler(sws_getContext(width, height, static_cast<AVPixelFormat>(picture->format), width, height,
                                    AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler || sws_scale(scaler.get(), picture->data, picture->linesize, 0, height, converted->data,
                             converted->linesize) != height) {
        Fail(u"picture conversion failed");
        return -1;
    }
    return SaveFrameAsJpeg(jpeg, converted.get(), width, height);
}

int SaveFrameAsJpeg(const CString& jpegPath, const AVFrame* frame, int width, int height) {
    InitOnce();
    if (!frame || width <= 0 || height <= 0) return -1;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        Fail(u"Codec not found.");
        return -1;
    }
    CodecPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder) return -1;
    encoder->codec_type = AVMEDIA_TYPE_VIDEO;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->color_range = AVCOL_RANGE_JPEG;
    encoder->width = width;
    encoder->height = height;
    encoder->time_base = AVRational{1, 25};
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) {
        Fail(u"Could not open codec.");
        return -1;
    }
    // The null frame after the picture tells the encoder that no more will come, so a packet it
    // might hold back is released to the single receive.
    PacketPtr packet(av_packet_alloc());
    // Encode first, so that a failure leaves no file at all.
    if (!packet || avcodec_send_frame(encoder.get(), frame) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        Fail(u"Encode Error.");
        return -1;
    }
    AVIOContext* out = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avio_open2(&out, FileUrl(jpegPath).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        Fail(u"Couldn't open output file.");
        return -1;
    }
    avio_write(out, packet->data, packet->size);
    avio_flush(out);
    // avio_write returns nothing; write errors collect in the context, so they are read after the
    // flush and before avio_closep frees it.
    bool ok = out->error == 0;
    if (avio_closep(&out) < 0) ok = false;
    if (!ok) {
        // Only after the close: Windows refuses to delete a file that is still held open this way.
        DeleteFileW(jpegPath);
        Fail(u"Encode Error.");
        return -1;
    }
    return 0;
}

bool IsMp4(const CString& path) {
    std::FILE* file = nullptr;
    if (_wfopen_s(&file, path, u"rb") != 0 || !file) return false;
    unsigned char head[8];
    bool whole = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    return whole && (std::memcmp(head + 4, "ftyp", 4) == 0 || std::memcmp(head + 3, "ftyp", 4) == 0);
}

}  // namespace MediaHelper
