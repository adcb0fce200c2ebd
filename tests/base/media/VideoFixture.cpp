/*
 * Encodes small synthetic MPEG-4 videos with FFmpeg, for tests that need real files. The encoder
 * and stream are set up first, then the header, the pictures and the trailer are written in that
 * order. A single `ok` flag carries the state: once a step fails, the later ones are skipped and
 * control falls through to the shared cleanup.
 */
#include "tests/base/media/VideoFixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace kxtest {
namespace {

bool Drain(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream, AVPacket* packet) {
    int rc;
    while ((rc = avcodec_receive_packet(encoder, packet)) == 0) {
        // The encoder counts in pictures, while the container may choose its own unit: at 10 per
        // second, picture 3 becomes 300 in a stream that counts milliseconds.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(output, packet) < 0) return false;
    }
    // Both are normal ends: the encoder wants another picture, or it has been flushed completely.
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
}

}  // namespace

bool WriteTestVideo(const std::string& path, const VideoSpec& spec) {
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, spec.container.c_str(), path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream* stream = avformat_new_stream(output, nullptr);
    AVCodecContext* encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = stream && encoder && frame && packet;
    if (ok) {
        encoder->width = spec.width;
        encoder->height = spec.height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = AVRational{1, spec.fps};
        encoder->framerate = AVRational{spec.fps, 1};
        encoder->gop_size = 12;
        // Such containers keep the codec's headers in the file header, so the flag must be set
        // before the encoder is opened.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(encoder, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    }
    if (ok) {
        stream->time_base = encoder->time_base;
        // The matrix and the rotate tag must be on the stream before the file header is written,
        // since the header carries them.
        if (spec.displayRotation != 0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            ok = matrix != nullptr;
            // Set takes a clockwise angle (reading it back gives the counter-clockwise one).
            if (ok) av_display_rotation_set(matrix, spec.displayRotation);
        }
        if (!spec.rotateTag.empty()) av_dict_set(&stream->metadata, "rotate", spec.rotateTag.c_str(), 0);
    }
    ok = ok && avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
    if (ok) {
        frame->format = encoder->pix_fmt;
        frame->width = spec.width;
        frame->height = spec.height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    for (int i = 0; ok && i < spec.frames; ++i) {
        // The encoder may still hold the buffer of the last picture. This makes a fresh copy in
        // that case, so the drawing below cannot alter it.
        ok = av_frame_make_writable(frame) >= 0;
        for (int y = 0; ok && y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) frame->data[0][y * frame->linesize[0] + x] = uint8_t(x * 3 + y + i * 4);
        // In this pixel format the two colour planes have half the width and height: 32 x 24 for a
        // 64 x 48 picture.
        for (int y = 0; ok && y < spec.height / 2; ++y)
            for (int x = 0; x < spec.width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + y);
                frame->data[2][y * frame->linesize[2] + x] = uint8_t(64 + x);
            }
        // One step is one picture, so the frame count divided by `fps` gives the length in
        // seconds.
        frame->pts = i;
        ok = ok && avcodec_send_frame(encoder, frame) >= 0 && Drain(encoder, output, stream, packet);
    }
    // A null picture tells the encoder to hand over what it still holds. Those packets must be
    // written before the trailer closes the file.
    ok = ok && avcodec_send_frame(encoder, nullptr) >= 0 && Drain(encoder, output, stream, packet) &&
         av_write_trailer(output) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    // Freeing the context does not close the file, so that is done first. The pointer is null if
    // opening failed.
    if (output->pb) avio_closep(&output->pb);
    avformat_free_context(output);
    return ok;
}

}  // namespace kxtest
