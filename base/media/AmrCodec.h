#pragma once
// Voice files: AMR narrow-band (the "#!AMR\n" storage format) to and from WAV (8000 Hz, 16-bit, mono),
// through the AMR-NB speech codec. Synchronous file-to-file conversions on the caller's thread; no state
// between calls. AMR files come from peers: frames are read with fixed buffers, frame modes outside the
// rate table (8 and above) are refused, and a conversion that fails part-way removes what it wrote.
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/CString.h"

namespace AmrCodec {

constexpr int kFrameSamples = 160;       // 20 ms at 8000 samples per second
constexpr int kFrameBytesPcm = 320;      // 160 samples of 16 bits
constexpr int kMaxFrameBytes = 32;       // mode 7 (12.2 kbit/s), header byte included
constexpr int kWavHeaderSize = 46;
constexpr unsigned char kMagic[] = {'#', '!', 'A', 'M', 'R', '\n'};
// The longest file converted: one hour of speech (a voice message lasts one minute at most). Frames
// beyond it are left out, so a hostile file cannot fill the disk with samples.
constexpr int kMaxFrames = 180000;

// Decodes every frame that carries the same header byte as the first one into a WAV file. The number
// of frames written; 0 when a file cannot be opened, the magic is wrong, or no whole frame of a mode
// in the rate table follows it (then no WAV file is left).
int AmrToWav(const CString& amrPath, const CString& wavPath);
// Encodes each whole block of 160 samples as one 12.2 kbit/s frame (a shorter last block is dropped).
// The number of frames written; 0 when a file cannot be opened or a write fails (no AMR file is left
// then). The sample format is taken to be the recorder's: 16-bit mono at 8000 Hz.
int WavToAmr(const CString& wavPath, const CString& amrPath);

// The 46-byte header of a WAV file (8000 Hz, 16-bit, mono, 18-byte format chunk) holding `dataBytes`
// bytes of samples; the voice recorder writes the same header.
std::string WavHeader(std::uint32_t dataBytes);
// Writes the header for `frames` frames at the current position; false when the write failed.
bool WriteWavHeader(std::FILE* file, int frames);
// Bytes of a frame whose header byte is `header`, header included; 0 for modes 8 to 15.
int FrameLength(unsigned char header);
// Reads the header byte and the rest of its frame into `frame`. False at the end of the file, for a
// mode outside the rate table and for a frame cut short.
bool ReadFirstFrame(std::FILE* file, unsigned char frame[kMaxFrameBytes], int& length, unsigned char& header);
// Skips bytes up to the next `header` byte and reads the frame it starts; false at the end of the file.
bool ReadNextFrame(std::FILE* file, unsigned char frame[kMaxFrameBytes], int length, unsigned char header);
// Moves past the RIFF header and every chunk before "data" (whatever their sizes). False when the
// file is not RIFF/WAVE or has no "data" chunk: there are no samples.
bool SkipWavHeader(std::FILE* file);

}  // namespace AmrCodec
