#pragma once
// Bounds on what comes from outside (servers, peers, files), in one place. One process-wide setting,
// read by each reader when it starts a job; set at start-up from the application file (ReadInputLimits)
// and by tests.
#include <cstddef>
#include <cstdint>

class IniSettings;

struct InputLimits {
    // Nesting of a JSON or XML document from outside.
    static constexpr int kMaxDepth = 256;

    // One API call over HTTP(S) (JSON-RPC, lookups): the whole exchange, from connecting to the last
    // byte of the answer, and the size of the answer's body.
    int httpDeadlineMs = 30000;
    std::size_t httpMaxBodyBytes = std::size_t{16} << 20;
    // One extraction of an archive: all it writes, and bytes written per byte of the archive.
    std::uint64_t archiveMaxTotalBytes = std::uint64_t{4} << 30;
    std::uint32_t archiveMaxRatio = 200;
    // One format of what another program offers through the clipboard or a drop (text, HTML, a picture,
    // a file list).
    std::size_t clipboardMaxBytes = std::size_t{16} << 20;
    // How long the clipboard's owner or a drag source may take to hand over what it offers; what came
    // by then is taken, the rest given up.
    int clipboardTimeoutMs = 5000;
    // One message from the browser host over its pipe; a longer one is skipped.
    std::size_t pipeMessageMaxBytes = std::size_t{4} << 20;

    // Their names in the application file ("config/AppConfig.ini").
    static constexpr const char16_t* kHttpDeadlineMsName = u"Limits.HttpDeadlineMs";
    static constexpr const char16_t* kHttpMaxBodyBytesName = u"Limits.HttpMaxBodyBytes";
    static constexpr const char16_t* kArchiveMaxTotalMiBName = u"Limits.ArchiveMaxTotalMiB";
    static constexpr const char16_t* kArchiveMaxRatioName = u"Limits.ArchiveMaxRatio";
    static constexpr const char16_t* kClipboardMaxBytesName = u"Limits.ClipboardMaxBytes";
    static constexpr const char16_t* kClipboardTimeoutMsName = u"Limits.ClipboardTimeoutMs";
    static constexpr const char16_t* kPipeMessageMaxBytesName = u"Limits.PipeMessageMaxBytes";
};

InputLimits GetInputLimits();
void SetInputLimits(const InputLimits& limits);

// The limits the application file sets; a value that is absent or not a positive number keeps its
// default (a wrong one is logged).
InputLimits ReadInputLimits(const IniSettings& app);
