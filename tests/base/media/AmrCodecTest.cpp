/*
 * Tests the conversion of speech between WAV and AMR files in both directions, by the number of
 * frames returned and by the bytes written. Small helpers build the input files as strings, the
 * fixture writes them to a temporary folder, and the tests read the results back from there. The
 * sums rest on one frame being 160 samples, which is 320 bytes of 16-bit sound. Broken input must
 * give 0 frames, and the two directions differ in what they then leave on disk.
 */
#include "base/media/AmrCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "base/StringHelper.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace {

// Reads four bytes, lowest first, without a bounds check, so callers assert the file size
// beforehand. The top byte is made unsigned before the shift because a value of 0x80 or more would
// not fit a signed int.
std::uint32_t Le32(const std::string& b, std::size_t at) {
    auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t Le16(const std::string& b, std::size_t at) {
    auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::string Bytes32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Bytes16(std::uint16_t v) { return {char(v), char(v >> 8)}; }

// A WAV file of `samples` 16-bit samples of a 440 Hz tone, with chunks `before` the data chunk after the
// format chunk, whose size is `fmtSize` (16, 18 or more).
std::string ToneWav(int samples, std::uint32_t fmtSize = 18, const std::string& before = "") {
    std::string fmt = Bytes16(1) + Bytes16(1) + Bytes32(8000) + Bytes32(16000) + Bytes16(2) + Bytes16(16);
    // The fields above fill 16 bytes, so 18 adds two zero bytes and 40 adds 24. A size below 16
    // would cut fields off.
    fmt.resize(fmtSize, '\0');
    std::string data;
    for (int i = 0; i < samples; ++i)
        data += Bytes16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 8000))));
    std::string body = "WAVEfmt " + Bytes32(fmtSize) + fmt + before + "data" + Bytes32(std::uint32_t(data.size())) + data;
    return "RIFF" + Bytes32(std::uint32_t(body.size())) + body;
}

std::string Magic() { return "#!AMR\n"; }
// The frame length counts the header byte, hence the minus one: 0x3C is mode 7 with 32 bytes, so
// 31 fill bytes follow. A header of length 0 must not be passed, as the count would wrap round.
// The tests build those frames by hand.
std::string Frame(unsigned char header, char fill = '\x11') {
    return std::string(1, char(header)) + std::string(AmrCodec::FrameLength(header) - 1, fill);
}

class AmrCodecTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return dir / name; }
    // Returns the converter's frame count. The result goes to the same out.wav each time, which is
    // the file `WavExists` looks for.
    int ToWav(const std::string& amr) {
        TempDir::Write(Path("in.amr"), amr);
        return AmrCodec::AmrToWav(W(Path("in.amr")), W(Path("out.wav")));
    }
    bool WavExists() { return std::filesystem::exists(Path("out.wav")); }
    TempDir dir;
};

TEST_F(AmrCodecTest, ThousandSamplesMakeSixFramesAndComeBackAsSixFrames) {
    TempDir::Write(Path("voice.wav"), ToneWav(1000));
    ASSERT_EQ(AmrCodec::WavToAmr(W(Path("voice.wav")), W(Path("voice.amr"))), 6);
    std::string amr = TempDir::Read(Path("voice.amr"));
    // 1000 samples hold six whole frames of 160, and 6 bytes of magic plus 6 * 32 make 198.
    ASSERT_EQ(amr.size(), 198u);  // the last 40 samples are dropped
    EXPECT_EQ(amr.substr(0, 6), Magic());
    for (int f = 0; f < 6; ++f) EXPECT_EQ(static_cast<unsigned char>(amr[6 + f * 32]), 0x3C) << "frame " << f;

    ASSERT_EQ(AmrCodec::AmrToWav(W(Path("voice.amr")), W(Path("back.wav"))), 6);
    std::string wav = TempDir::Read(Path("back.wav"));
    // 46 bytes of header plus 6 * 320 bytes of sound. The RIFF size checked below leaves out its
    // own first 8 bytes: 1966 - 8 = 1958.
    ASSERT_EQ(wav.size(), 1966u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(wav, 4), 6u * 320 + 38);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(wav, 16), 18u);
    EXPECT_EQ(Le16(wav, 20), 1);
    EXPECT_EQ(Le16(wav, 22), 1);
    EXPECT_EQ(Le32(wav, 24), 8000u);
    EXPECT_EQ(Le32(wav, 28), 16000u);
    EXPECT_EQ(Le16(wav, 32), 2);
    EXPECT_EQ(Le16(wav, 34), 16);
    EXPECT_EQ(Le16(wav, 36), 0);
    EXPECT_EQ(wav.substr(38, 4), "data");
    EXPECT_EQ(Le32(wav, 42), 6u * 320);
    // The tone survives the codec: the decoded speech is far from silence.
    double energy = 0;
    // Starts after the header and the first two frames, which leaves 1280 bytes or 640 samples to
    // average. A sine of amplitude 8000 has a mean size near 5090, so 500 is a loose bound.
    for (std::size_t i = 46 + 2 * 320; i + 1 < wav.size(); i += 2) energy += std::abs(std::int16_t(Le16(wav, i)));
    EXPECT_GT(energy / ((wav.size() - 46 - 640) / 2), 500.0);
}

TEST_F(AmrCodecTest, FramesOfEveryRateDecodeAndStrayBytesBetweenThemAreSkipped) {
    // Mode 0 (13 bytes), then junk that holds no header byte, then another mode-0 frame.
    EXPECT_EQ(ToWav(Magic() + Frame(0x04) + "\x01\x02\x03" + Frame(0x04) + Frame(0x04)), 3);
    EXPECT_EQ(TempDir::Read(Path("out.wav")).size(), 46u + 3 * 320);
    // Frames with another header byte than the first one's are skipped.
    EXPECT_EQ(ToWav(Magic() + Frame(0x3C, 0) + Frame(0x04, 0) + Frame(0x3C, 0)), 2);
}

TEST_F(AmrCodecTest, FilesWithoutAWholeSpeechFrameGiveNothing) {
    // The mode sits in bits 3 to 6 of the header byte: 0x44 gives 8, 0x4C gives 9 and 0x7C gives
    // 15. An unusable first header ends the conversion with 0 even when whole mode-7 frames follow
    // it.
    struct Case {
        const char* what;
        std::string amr;
    } cases[] = {
        {"only the magic", Magic()},
        {"wide-band magic", "#!AMR-WB\n" + Frame(0x3C)},
        {"no magic", Frame(0x3C) + Frame(0x3C)},
        {"comfort noise (mode 8)", Magic() + std::string(1, char(0x44)) + std::string(40, '\x44')},
        {"no data (mode 15)", Magic() + std::string(1, char(0x7C)) + Frame(0x3C)},
        {"mode 9 header with mode-7 frames behind it", Magic() + std::string(1, char(0x4C)) + Frame(0x3C)},
        {"first frame cut short", Magic() + Frame(0x3C).substr(0, 20)},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a file wrongly written in one case would make the later ones fail too.
        std::filesystem::remove(Path("out.wav"));
        EXPECT_EQ(ToWav(c.amr), 0);
        EXPECT_FALSE(WavExists());
    }
}

TEST_F(AmrCodecTest, ALastFrameCutShortEndsTheFile) {
    EXPECT_EQ(ToWav(Magic() + Frame(0x3C) + Frame(0x3C) + Frame(0x3C).substr(0, 10)), 2);
}

TEST_F(AmrCodecTest, WavChunksOfAnySizeBeforeTheDataAreSkipped) {
    struct Case {
        const char* what;
        std::string wav;
        int frames;
    } cases[] = {
        {"16-byte format chunk", ToneWav(480, 16), 3},
        {"40-byte extensible format chunk", ToneWav(480, 40), 3},
        {"a LIST chunk and an odd-sized chunk with its pad byte",
         ToneWav(480, 18, "LIST" + Bytes32(4) + "INFO" + "junk" + Bytes32(3) + "abc" + '\0'), 3},
        {"no data chunk", "RIFF" + Bytes32(30) + "WAVEfmt " + Bytes32(18) + std::string(18, '\0'), 0},
        {"not a RIFF file", std::string(2000, '\x55'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir::Write(Path("in.wav"), c.wav);
        EXPECT_EQ(AmrCodec::WavToAmr(W(Path("in.wav")), W(Path("out.amr"))), c.frames);
        // With no frames the file still holds the 6-byte magic, unlike the other direction, which
        // creates nothing. The earlier cases leave 6 + 3 * 32 = 102 bytes, so a size of 6 also
        // shows that the old content was replaced.
        EXPECT_EQ(TempDir::Read(Path("out.amr")).size(), 6u + 32 * c.frames);
    }
}

TEST_F(AmrCodecTest, FilesThatCannotBeOpenedGiveNothingAndCreateNothing) {
    EXPECT_EQ(AmrCodec::WavToAmr(W(Path("missing.wav")), W(Path("out.amr"))), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("out.amr")));
    EXPECT_EQ(AmrCodec::AmrToWav(W(Path("missing.amr")), W(Path("out.wav"))), 0);
    EXPECT_FALSE(WavExists());

    // 320 samples would make two frames, so the 0 comes from the target folder that does not
    // exist.
    TempDir::Write(Path("in.wav"), ToneWav(320));
    EXPECT_EQ(AmrCodec::WavToAmr(W(Path("in.wav")), W(Path("no/such/folder/out.amr"))), 0);
    TempDir::Write(Path("in.amr"), Magic() + Frame(0x3C));
    EXPECT_EQ(AmrCodec::AmrToWav(W(Path("in.amr")), W(Path("no/such/folder/out.wav"))), 0);
}

TEST(AmrFrameLengthTest, FollowsTheRateTableAndRefusesTheRest) {
    const int lengths[8] = {13, 14, 16, 18, 20, 21, 27, 32};
    for (int mode = 0; mode < 16; ++mode) {
        // Puts the mode in bits 3 to 6 with bit 2 set, so mode 0 gives 0x04 and mode 7 gives 0x3C.
        unsigned char header = static_cast<unsigned char>((mode << 3) | 0x04);
        EXPECT_EQ(AmrCodec::FrameLength(header), mode < 8 ? lengths[mode] : 0) << "mode " << mode;
    }
}

}  // namespace
