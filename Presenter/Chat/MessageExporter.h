#pragma once
// Writes the local history of one conversation (at most 100000 messages) into one HTML file in code
// page 936 with CR LF line ends, its pictures copied into "<title>_files/" beside it, each under a name
// of its own, and referenced relatively (the file and its folder move together). Characters code
// page 936 cannot hold are written as numeric character references, and every text, name and title is
// escaped for HTML, so the file keeps every character and shows what was sent.
//
// Steps: the messages are read from the store; a local file is found for every picture, the missing
// ones downloaded (each download bounded in time); what the writer needs of each message is read on the
// user-interface thread a thousand messages a turn; the file is written on a temporary thread (the
// conversion to code page 936 never touches the process's locale); the end. Progress goes to the
// request's `progress` as (stage, fraction): 0 at 0.0, 1 at 0.05, 3 while pictures are found and
// messages written, 5 at 1.0 at the end, also after a cancel or a failure. At most one export runs in
// the process; its mark is cleared at its end in every case.
//
// A given list of messages (the message manager's range on display) is written in place of the store's
// read: each day opens with its date line, and its percentages go to `Percent` besides: 10 once the file
// is made, 10 + 70 × resolved / pictures as each picture is found on disk, downloaded or given up, and
// 100 once the whole file was written (not after a cancel or a failure).
//
// User-interface thread, except the writing.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "base/CString.h"

struct ExportRequest {
    CString SessionId;
    CString FilePath;
    std::function<void(int stage, double progress)> Progress;
    // A tip for the conversation ("cannot open the file", "pictures missing").
    std::function<void(const CString& text)> Tip;
    // The messages to write, newest first, in place of the conversation's stored history: shared with
    // the caller, who copies its list before changing it while the export runs.
    std::shared_ptr<const std::vector<ImMsg>> Messages;
    std::function<void(int percent)> Percent;
    // No picture is looked for or copied: each is written as the picture text (online preview).
    bool PicturesAsText = false;
};

// What the writer needs of one message, read on the user-interface thread before the writing.
struct ExportRow {
    const ImMsg* Msg = nullptr;
    bool Mine = false;
    CString SenderName;
    // The text of each content item as written, its emoticon codes as their names in the user's
    // language ("/wx" → "[微笑]"); empty: the items' own texts (a system message's).
    std::vector<CString> Texts;

    // Texts for a message that has a sender (user-interface thread: the emoticons' names are translated).
    static std::vector<CString> ItemTexts(const ImMsg& msg);
};

// The texts of the file, in the user's language.
struct ExportTexts {
    CString DateLine;    // format with year, month, day: " class=\"timeline\">Date: %d-%02d-%02d"
    CString SystemName;  // the sender of a message without one
    CString FileItem;    // format with the file's name: "[File Message:%s]"
    CString Recalled;    // format with the sender's name: "%s recalled a message"
    CString MissingImage;  // in place of a picture that could not be saved
    CString Video;         // a short video's text: "[视频]"
};

class MessageExporter {
public:
    static constexpr int kMaxMessages = 100000;
    static constexpr int kDownloadTimeoutMs = 60000;

    // False at once while an export runs, and when the file cannot be created (the tip says so).
    // The request is taken over (a given list of messages is moved, not copied).
    static bool Export(ExportRequest request);
    static bool IsRunning();
    // Stops the running export at its next step: downloads are cancelled, writing stops after the
    // message being written.
    static void Cancel();
    // The owner goes away: the running export reports to nobody from now on.
    static void DetachReports();

    // ---- the file format, for the writer, tests and benchmarks
    // The text in code page 936; what it cannot hold as "&#<code point>;"; "\n" as CR LF.
    static std::string ToCp936(const CString& text);
    // The file's head and one message's row (UTF-16, "\n" line ends). `pictures`, sorted by id, maps a
    // picture id to its copy (empty: missing); `lastDate` (yyyymmdd, today at the start) is the date of
    // the last date line written.
    static void WriteHead(const CString& title, CString& out);
    static void WriteRow(const ExportRow& row, const ExportTexts& texts, const std::vector<std::pair<CString, CString>>& pictures,
                         int& lastDate, CString& out);
};
