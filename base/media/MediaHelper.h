#pragma once
// Short videos: the first picture as a JPEG file with the video's length and rotation, and the MP4
// check. Synchronous, on the caller's thread, over FFmpeg. Videos come from peers: they are opened as
// plain files (no other protocol), their pictures are bounded in size, and the search for the first
// picture is bounded in packets and time.
#include "base/CString.h"

struct AVFrame;

namespace MediaHelper {

constexpr int kMaxPictureSide = 8192;         // larger pictures are refused
constexpr int kMaxPacketsBeforePicture = 2000;
constexpr int kSnapshotDeadlineMs = 20000;

// Writes the first decodable picture of the video as a JPEG file. `duration` receives the length in
// whole seconds (0 when the file does not say), `rotation` the clockwise turn the picture needs in
// degrees: the stream's "rotate" tag modulo 360 (signed), else its display matrix (0 to 359); left as
// it is when the video has neither. 0 when the JPEG file was written, -1 otherwise (the outputs then
// hold what was learnt before the failure, and no JPEG file is left).
int SaveVideoSnapshot(const CString& videoPath, const CString& jpegPath, int& duration, int& rotation);
// Encodes one YUVJ420P picture of width x height as a JPEG file. 0 on success, -1 on failure (no file
// is left then).
int SaveFrameAsJpeg(const CString& jpegPath, const AVFrame* frame, int width, int height);
// True when the file starts with an ISO base-media "ftyp" box (bytes 4 to 7, or 3 to 6).
bool IsMp4(const CString& path);

}  // namespace MediaHelper
