// The work the file parts of messages do on the user-interface thread before an upload starts, against
// the same work done directly with the libraries, in alternating rounds of the same run:
// - an image message of a 4000 x 3000 JPEG (ImFileHandler::SendFile: the size checks, the EXIF look,
//   the 300 x 225 thumbnail written beside it, the records), against Magick++ reading the JPEG with the
//   same size hint and writing the same thumbnail;
// - a short-video message of a 10 s video (SendFile: the first frame written, turned and measured, the
//   records), against FFmpeg's own calls decoding the first picture and writing it as a JPEG.
// Prints the time per message and the ratio (file parts / library). The file controller is the
// recording double (no transfer runs); the files are made in a temp folder at start (the photo with
// ImageMagick, the video with FFmpeg) and removed at the end.
#include <Magick++.h>
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Im/Component/ImFileHandler.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "base/StringHelper.h"
#include "bench/SideBySide.h"
#include "tests/support/PictureFixture.h"
#include "tests/base/media/VideoFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;
constexpr int kThumbnailWidth = 300, kThumbnailHeight = 225;

CString W(const std::string& s) { return StringHelper::Utf8ToCString(s.c_str()); }

// A signed-in user whose folders lie in the temp folder, the recording file controller and the handler.
struct Fixture {
    TempDir dir;
    std::string photo, video, reference;
    std::unique_ptr<ImFileHandler> handler;

    Fixture() {
        photo = dir / "photo.jpg";
        video = dir / "clip.mp4";
        reference = dir / "reference";
        kxtest::MakePhoto(photo, kPhotoWidth, kPhotoHeight);
        kxtest::VideoSpec spec;
        spec.width = 1280;
        spec.height = 720;
        spec.fps = 25;
        spec.frames = 255;  // 10.2 s: the container says 10
        kxtest::WriteTestVideo(video, spec);

        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        ModuleRegistry::Instance().LoadAll();
        CurrentUserInfo& user = GetUserFolders();
        user.jid = FullJid(u"me@kx.test", u"kx");
        user.bareJid = u"me@kx.test";
        for (CString* folder : {&user.imageTempFolder, &user.videoTempFolder, &user.voiceTempFolder, &user.fileRecvFolder}) {
            *folder = W(dir / "user/");
        }
        Clean();
        handler = std::make_unique<ImFileHandler>();
    }
    ~Fixture() {
        handler.reset();
        ModuleRegistry::Instance().ShutdownAll();
        ModuleRegistry::Instance().Reset();
    }

    // An outgoing message of one item; what SendFile left of it.
    ImMsg Send(const char16_t* type, const std::string& path, const char16_t* name) {
        ImMsg msg;
        msg.Id = u"m";
        msg.From = u"me@kx.test";
        msg.SessionId = u"bob@kx.test";
        msg.CItems = {ImItem{{ImField::kType, type}, {ImField::kLocalPath, W(path)}, {ImField::kName, name},
                             {ImField::kSize, StringHelper::Int64ToCString(static_cast<std::int64_t>(fs::file_size(path)))}}};
        handler->SendFile(msg);
        return msg;
    }
    // Each round starts with both sides' folders empty: names need no search, and no side overwrites a
    // file (which costs a file system more than writing a new one).
    void Clean() {
        for (const std::string& folder : {dir / "user", reference}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

void BM_ImageThumbnail(benchmark::State& state) {
    Fixture& fx = TheFixture();
    kxbench::SideBySide(
        state, 1, [&] { fx.Clean(); },
        [&] {
            const ImMsg msg = fx.Send(ImType::kImage, fx.photo, u"photo.jpg");
            if (fx.handler->FindFile(msg.CItems[0].GetId(), true) == nullptr) state.SkipWithError("no thumbnail");
        },
        [&] {
            Magick::Image picture;
            picture.defineValue("jpeg", "size", std::to_string(kThumbnailWidth * 2) + "x" + std::to_string(kThumbnailHeight * 2));
            picture.read(fx.photo);
            Magick::Geometry size(kThumbnailWidth, kThumbnailHeight);
            size.aspect(true);
            picture.thumbnail(size);
            picture.quality(75);
            picture.write(fx.reference + "/photo_thumbnail.jpg");
        });
}

// FFmpeg alone: the first picture of the video as a JPEG file.
bool FirstFrame(const std::string& video, const std::string& jpeg) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, video.c_str(), nullptr, nullptr) < 0) return false;
    bool ok = false;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVFrame* yuv = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* scaler = nullptr;
    int index = -1;
    if (avformat_find_stream_info(input, nullptr) >= 0 &&
        (index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) >= 0) {
        const AVCodec* codec = avcodec_find_decoder(input->streams[index]->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, input->streams[index]->codecpar);
        bool got = false;
        if (avcodec_open2(decoder, codec, nullptr) >= 0) {
            while (!got && av_read_frame(input, packet) >= 0) {
                if (packet->stream_index == index) avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
                got = avcodec_receive_frame(decoder, frame) == 0;
            }
        }
        if (got) {
            yuv->format = AV_PIX_FMT_YUVJ420P;
            yuv->width = frame->width;
            yuv->height = frame->height;
            av_frame_get_buffer(yuv, 0);
            scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                                    frame->height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, yuv->data, yuv->linesize);
            const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
            encoder = avcodec_alloc_context3(mjpeg);
            encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
            encoder->width = frame->width;
            encoder->height = frame->height;
            encoder->time_base = AVRational{1, 25};
            if (avcodec_open2(encoder, mjpeg, nullptr) >= 0 && avcodec_send_frame(encoder, yuv) >= 0 &&
                avcodec_send_frame(encoder, nullptr) >= 0 && avcodec_receive_packet(encoder, packet) >= 0) {
                std::FILE* out = std::fopen(jpeg.c_str(), "wb");
                ok = out && std::fwrite(packet->data, 1, static_cast<std::size_t>(packet->size), out) ==
                                static_cast<std::size_t>(packet->size);
                if (out) std::fclose(out);
            }
        }
    }
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&yuv);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return ok;
}

void BM_VideoFirstFrame(benchmark::State& state) {
    Fixture& fx = TheFixture();
    CString length;
    kxbench::SideBySide(
        state, 1, [&] { fx.Clean(); },
        [&] {
            const ImMsg msg = fx.Send(ImType::kShortVideo, fx.video, u"clip.mp4");
            if (msg.CItems[0].GetField(ImField::kThumbnailPath).IsEmpty()) state.SkipWithError("no first frame");
            length = msg.CItems[0].GetField(u"length");
        },
        [&] {
            if (!FirstFrame(fx.video, fx.reference + "/clip_thumbnail.jpg")) state.SkipWithError("FFmpeg failed");
        });
    state.counters["video_s"] = static_cast<double>(StringHelper::CStringToInt64(length.GetString()));
}

BENCHMARK(BM_ImageThumbnail)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_VideoFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
