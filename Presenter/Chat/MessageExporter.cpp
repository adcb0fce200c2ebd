/*
 * Exports a conversation as one HTML file in code page 936, with its pictures copied into a folder
 * beside it. Messages come from the request or from the store; their pictures are located or
 * downloaded, the rows are read in turns on the UI thread, and a temporary thread then writes the
 * file. The steps hand one shared ExportState along, and g_running names the export in progress,
 * so a completion that arrives after its export has ended finds no match and does nothing. A
 * second export is refused while one runs.
 */
#include "Presenter/Chat/MessageExporter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "Module/FileTransfer/ICtrl_FileTransfer2.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/EmoticonSet.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/ServerOptions.h"
#include "UI/UIApplication.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/TimeHelper.h"
#include "base/text/Encoding.h"
#include "common/Utility/FileUrl.h"
#include "common/Utility/HtmlHelper.h"
#include "platform/cef/Cef.h"

namespace {

constexpr char kExportTag[] = "MessageExporter";
// Progress is cumulative: 0.05 once the messages are read, up to 0.35 with all pictures resolved,
// up to 0.95 with all rows written, then 1.0 from EndExport. Without pictures the writing starts
// from 0.05 and reaches 0.65 before the final 1.0.
constexpr double kReadDone = static_cast<double>(0.05f);
constexpr double kPictureShare = static_cast<double>(0.3f);
constexpr double kWriteShare = static_cast<double>(0.6f);
// The rows read on the user-interface thread a turn at a time, so that the thread keeps answering.
constexpr std::size_t kRowsPerTurn = 1000;

// One export, shared by its steps; freed when the last of them lets go.
struct ExportState {
    ExportRequest request;
    CString folder, fileName, title, picturesFolder;
    // Owned here: WriteHtml closes it and sets it to null, and the destructor closes it when the
    // export ends before the writing.
    std::FILE* file = nullptr;
    std::vector<ImMsg> messages;                     // read from the store, oldest first
    std::shared_ptr<const std::vector<ImMsg>> given;  // or given, newest first
    // picture id → its copy in the pictures folder; resolved: a path was looked for (found or not)
    std::map<CString, CString> pictures;
    std::map<CString, bool> resolved;
    // These point into messages or given, so neither list may change once StartWriting has filled
    // this; the rows carry the same pointers to the writer.
    std::vector<const ImMsg*> order;       // the messages to write, oldest first
    std::map<CString, CString> names;      // sender → name, for the rows
    std::vector<ExportRow> rows;           // read so far
    ExportTexts texts;
    // Atomic because Cancel sets it while the writer's loop reads it on another thread.
    std::atomic<bool> cancelled{false};
    // Set once by StartWriting and not cleared again; late downloads and the timeout look at it
    // and leave the paths alone while the writer uses them.
    bool writing = false;
    bool written = false;  // the whole file, not cancelled
    int failedCopies = 0;
    // Zero means that no timer is pending.
    int timer = 0;
    // The last value reported, from which the picture and writing steps count their own share.
    double progress = 0;

    ~ExportState() {
        if (file) std::fclose(file);
    }
};

// Besides marking the export as running, this keeps it alive between steps, since the tokens hold
// only weak references.
std::shared_ptr<ExportState> g_running;

// The completions of the store and the downloads find their export by this token.
struct ExportToken : AsyContext {
    // Weak, so a completion that comes late or not at all does not hold the file open.
    std::weak_ptr<ExportState> state;
    CString pictureId;
};

CString ExportText(const char16_t* key, const char16_t* context) { return UIApplication::TranslateOrKey(key, context); }

// The stages passed here are 0 at the start, 1 for the messages read, 3 for both pictures and
// writing, and 5 at the end.
void ReportStage(ExportState& s, int stage, double progress) {
    s.progress = progress;
    if (s.request.Progress) s.request.Progress(stage, progress);
}

void ReportPercent(ExportState& s, int percent) {
    if (s.request.Percent) s.request.Percent(percent);
}

// Packs a date into one comparable number: 5 March 2024 gives 20240305. The result is never 0 for
// a real date, so 0 can stand for "no date yet".
int ExportDateKey(const Poco::LocalDateTime& t) { return t.year() * 10000 + t.month() * 100 + t.day(); }

void EndExport(const std::shared_ptr<ExportState>& state);
void ReadRows(const std::shared_ptr<ExportState>& state);
void StartWriting(const std::shared_ptr<ExportState>& state);
void TakeMessages(const std::shared_ptr<ExportState>& state, std::vector<ImMsg> msgs);
void CollectPictures(ExportState& s, const std::vector<ImMsg>& msgs);

// Gives null when the export is gone or is no longer the running one. The context must be an
// ExportToken, as it is cast without a check.
std::shared_ptr<ExportState> RunningExport(AsyContext* context) {
    auto state = static_cast<ExportToken*>(context)->state.lock();
    return state && state == g_running ? state : nullptr;
}

void CancelDownloads(ExportState& s) {
    auto* transfers = GetModule<FTRAN::ICtrl_FileTransfer2>();
    for (const auto& [id, path] : s.pictures) {
        // Both maps are filled with the same ids by CollectPictures, so this lookup adds no entry.
        if (s.resolved[id]) continue;
        KLOG_INFO(kExportTag, u"cancel file download:%s", id);
        if (transfers) transfers->Cancel(id);
    }
}

int ResolvedCount(ExportState& s) {
    return static_cast<int>(std::count_if(s.resolved.begin(), s.resolved.end(), [](const auto& e) { return e.second; }));
}

// The share of the pictures resolved, as a given list reports it.
void ReportPicturesPercent(ExportState& s) {
    // Moves from 10 to 80 in whole numbers: 3 of 4 pictures give 10 + 210 / 4 = 62. The division
    // needs at least one picture, which holds because the callers report only after resolving one.
    ReportPercent(s, 10 + ResolvedCount(s) * 70 / static_cast<int>(s.pictures.size()));
}

// A picture's file from the message service: readable, or nothing.
CString ExportPictureFile(const CString& id) {
    ImFileInfo info;
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    if (im && im->GetFileInfo(id, false, info) && CommonCall::IsFileReadable(info.Path)) return info.Path;
    return CString();
}

// Ends the wait for downloads: what has arrived is used, and the pictures still missing keep an
// empty path, which the writer turns into placeholders.
void OnDownloadTimeout(AsyContext* context, TimerTick*) {
    auto state = RunningExport(context);
    if (!state || state->writing) return;
    // The timer has fired, so StartWriting and EndExport must not try to kill it.
    state->timer = 0;
    if (state->cancelled) {
        CancelDownloads(*state);
        EndExport(state);
        return;
    }
    KLOG_WARN(kExportTag, u"picture downloads took too long, %d missing, id:%s",
              static_cast<int>(state->pictures.size()) - ResolvedCount(*state), state->request.SessionId);
    CancelDownloads(*state);
    StartWriting(state);
}

void OnDownloadImage(AsyContext* context, void*) {
    auto state = RunningExport(context);
    if (!state || state->writing) return;
    if (state->cancelled) {
        CancelDownloads(*state);
        EndExport(state);
        return;
    }
    const CString& id = static_cast<ExportToken*>(context)->pictureId;
    auto it = state->pictures.find(id);
    if (it == state->pictures.end()) {
        KLOG_ERROR(kExportTag, u"image not found, id:%s", id);
        return;
    }
    // a failed download leaves the picture out (an empty path), never a made-up one
    it->second = ExportPictureFile(id);
    // Set whether or not a file was found; otherwise one failed download would keep the count
    // below the total and the writing would wait for the timeout.
    state->resolved[id] = true;
    KLOG_INFO(kExportTag, u"image downloaded:%s, path:%s", id, it->second);
    const int r = ResolvedCount(*state), n = static_cast<int>(state->pictures.size());
    // With 2 of 4 pictures resolved this reports 0.05 + 0.3 * 2 / 4 = 0.2.
    ReportStage(*state, 3, kReadDone + kPictureShare * r / n);
    ReportPicturesPercent(*state);
    if (r == n) StartWriting(state);
}

// Looks for each picture locally first and asks for a download only if that fails. The writing
// starts from here when everything is found or there are no pictures; otherwise the last download
// or the timeout starts it.
void LoadPicturePaths(const std::shared_ptr<ExportState>& state) {
    ExportState& s = *state;
    const double base = s.progress;
    const int n = static_cast<int>(s.pictures.size());
    int k = 0;
    for (auto& [id, path] : s.pictures) {
        path = ExportPictureFile(id);
        if (!path.IsEmpty()) {
            // A picture not found stays unresolved here, and its completion marks it later.
            s.resolved[id] = true;
            ++k;
            ReportStage(s, 3, base + kPictureShare * k / n);
            ReportPicturesPercent(s);
            continue;
        }
        KLOG_INFO(kExportTag, u"begin down load image, id:%s", id);
        ICtrl_Im* im = GetModule<ICtrl_Im>();
        auto* token = new ExportToken;
        token->state = state;
        token->pictureId = id;
        if (im) im->ReceiveFile(id, false, CString(), ICtrl_Im::FileDoneFn(&OnDownloadImage), token);
        else delete token;
        // The completion may run inside ReceiveFile, so the running export has to be checked again
        // before the loop goes on.
        if (g_running != state) return;  // answered at once, and the export ended meanwhile
    }
    // Completions that ran inside the loop may have resolved the last picture and started the
    // writing, in which case no timer is wanted.
    if (s.writing) return;
    if (ResolvedCount(s) == n) {
        StartWriting(state);
        return;
    }
    // a download that never ends must not hold the export
    if (ITimer* timer = GetModule<ITimer>()) {
        auto* token = new ExportToken;
        token->state = state;
        s.timer = timer->SetTimer(MessageExporter::kDownloadTimeoutMs, TimerDelegate(&OnDownloadTimeout), 1, token);
        // Without a timer no callback will receive the token, so it is freed here.
        if (!s.timer) delete token;
    }
}

// A cancel during the store's read only sets the flag, as no pictures are known yet; the export
// then ends here.
void OnGetAllMessages(AsyContext* context, std::vector<ImMsg>& msgs) {
    auto state = RunningExport(context);
    if (!state) return;
    if (state->cancelled) {
        EndExport(state);
        return;
    }
    KLOG_INFO(kExportTag, u"on get all messages, id:%s", state->request.SessionId);
    TakeMessages(state, std::move(msgs));
}

void TakeMessages(const std::shared_ptr<ExportState>& state, std::vector<ImMsg> msgs) {
    ReportStage(*state, 1, kReadDone);
    // The list must be in its final place and size before StartWriting takes pointers to its
    // elements.
    state->messages = std::move(msgs);
    if (state->messages.size() > static_cast<std::size_t>(MessageExporter::kMaxMessages))
        state->messages.resize(MessageExporter::kMaxMessages);
    CollectPictures(*state, state->messages);
    LoadPicturePaths(state);
}

// Every picture of the messages, to be found or downloaded; none when they are written as text.
void CollectPictures(ExportState& s, const std::vector<ImMsg>& msgs) {
    for (const ImMsg& msg : msgs) {
        // The maps then stay empty, so LoadPicturePaths goes straight to the writing and WriteRow
        // puts the placeholder text for every image.
        if (s.request.PicturesAsText) break;
        for (const ImItem& item : msg.CItems)
            if (item.GetType() == ImType::kImage && !item.GetId().IsEmpty()) {
                // emplace keeps an existing entry, so a picture that occurs in several messages is
                // fetched and copied once.
                s.pictures.emplace(item.GetId(), CString());
                s.resolved.emplace(item.GetId(), false);
            }
    }
}

// The writer's work, on its own thread: the file's text, message after message.
struct WriteContext {
    // Keeps the export alive while the writer's thread works on it, even after g_running has let
    // go.
    std::shared_ptr<ExportState> state;
    ITrdDispatch* dispatcher = nullptr;
};

struct ProgressContext {
    std::shared_ptr<ExportState> state;
    double progress = 0;
};

// False on a short write. The comparison is with the encoded bytes, whose number differs from the
// text's length.
bool PutText(ExportState& s, const CString& text) {
    const std::string bytes = MessageExporter::ToCp936(text);
    return std::fwrite(bytes.data(), 1, bytes.size(), s.file) == bytes.size();
}

// The pictures' copies in the pictures folder (on the writer's thread), each under a name of its own,
// and each picture's path becomes its copy's, relative to the exported file; a picture that is missing or
// cannot be copied is counted and written as a placeholder.
void CopyPictures(ExportState& s) {
    // Pictures from different folders may have the same file name, so the same set goes into each
    // FreeNameAmong call.
    std::set<CString> names;
    for (auto& [id, path] : s.pictures) {
        if (path.IsEmpty()) {
            ++s.failedCopies;
            continue;
        }
        CString folder, name;
        FileHelper::SplitFolderAndName(path, folder, name);
        const CString copyName = FileHelper::FreeNameAmong(FileHelper::SafeFileName(name), names);
        const CString copy = s.picturesFolder + copyName;
        std::error_code error;
        // The error code overload reports a failed copy without throwing, so one bad picture does
        // not stop the rest. Overwriting lets a repeated export to the same path replace its
        // earlier copies.
        std::filesystem::copy_file(StringHelper::CStringToUtf8(path), StringHelper::CStringToUtf8(copy),
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            KLOG_ERROR(kExportTag, u"can not copy image:%s to:%s", path, copy);
            ++s.failedCopies;
            // The empty path is what makes WriteRow choose the placeholder.
            path.Empty();
        } else {
            // With the title "history" and the copy "a.png" this becomes "history_files/a.png".
            path = s.title + u"_files/" + copyName;
        }
    }
}

// Runs on the temporary thread with everything it needs already gathered on the UI thread. It
// stops at the first failed write or on a cancel, and leaves the final reports to EndExport.
void WriteHtml(WriteContext& c) {
    ExportState& s = *c.state;
    // Must come before the rows, because it replaces the source paths with the relative ones that
    // the rows link to.
    CopyPictures(s);
    CString head;
    MessageExporter::WriteHead(s.fileName, head);
    bool ok = PutText(s, head);
    // The map hands its entries over sorted by id, the order that the binary search in WriteRow
    // depends on.
    std::vector<std::pair<CString, CString>> pictures(s.pictures.begin(), s.pictures.end());
    // the whole history starts with today's messages without a date line; a given list dates every day
    int lastDate = s.request.Messages ? 0 : ExportDateKey(TimeHelper::Now());
    // Read before the first report is posted, since those reports change progress on the UI
    // thread.
    const double base = s.progress;
    const std::size_t m = s.rows.size();
    // 5000 rows give a step of 50. Under 100 rows the division gives 0, and the lower bound of 1
    // keeps the remainder below from dividing by zero.
    const std::size_t step = std::max<std::size_t>(1, m / 100);
    for (std::size_t i = 0; ok && i < m && !s.cancelled; ++i) {
        CString row;
        MessageExporter::WriteRow(s.rows[i], s.texts, pictures, lastDate, row);
        ok = PutText(s, row);
        if ((i + 1) % step == 0 || i + 1 == m) {
            // progress goes to the user-interface thread; at most a hundred reports
            auto report = std::make_unique<ProgressContext>(ProgressContext{c.state, base + kWriteShare * (i + 1) / m});
            DispatchTask(c.dispatcher, LogicalThread::UI, std::move(report), [](ProgressContext& p) {
                // A report that arrives after the export has ended is dropped, so it cannot follow
                // the final 1.0.
                if (p.state == g_running) ReportStage(*p.state, 3, p.progress);
            });
        }
    }
    if (ok && !s.cancelled) ok = PutText(s, u"</table></body></html>\n");
    if (!ok) KLOG_ERROR(kExportTag, u"write failed, id:%s", s.request.SessionId);
    s.written = ok && !s.cancelled;
    std::fclose(s.file);
    // Null tells the destructor that the file is already closed.
    s.file = nullptr;
}

// Reached from the last resolved picture or from the timeout. It fixes the texts and the order of
// the messages, then hands over to ReadRows.
void StartWriting(const std::shared_ptr<ExportState>& state) {
    ExportState& s = *state;
    if (s.writing) return;
    s.writing = true;
    if (s.timer) {
        if (ITimer* timer = GetModule<ITimer>()) timer->KillTimer(s.timer);
        s.timer = 0;
    }
    KLOG_INFO(kExportTag, u"all images are resolved, turn to write state, id:%s", s.request.SessionId);
    // what the writer reads of every message, here on the UI thread
    s.texts = {ExportText(u"timeLine", u"ImMgrViewCtx"),     ExportText(u"systemMsg", u"ImMgrViewCtx"),
               ExportText(u"fileMsgTips", u"MessageBoxCtx"), ExportText(u"recalledMsg", u"ImMgrViewCtx"),
               ExportText(u"imageMsgPreview", u"ModuleCtx"), ExportText(u"videoMsgPreview", u"ModuleCtx")};
    // the rows oldest first: the store's read as it came, a given list from its end
    if (s.given) {
        // the newest kMaxMessages at most, as the store's read
        const std::size_t n = std::min<std::size_t>(s.given->size(), MessageExporter::kMaxMessages);
        s.order.reserve(n);
        // Counts down without letting the unsigned index pass below zero: for n = 3 it takes 2, 1,
        // 0.
        for (std::size_t i = n; i-- > 0;) s.order.push_back(&(*s.given)[i]);
    } else {
        s.order.reserve(s.messages.size());
        for (const ImMsg& msg : s.messages) s.order.push_back(&msg);
    }
    s.rows.reserve(s.order.size());
    DispatchTaskOrRunHere(GetModule<ITrdDispatch>(), LogicalThread::UI, [state] { ReadRows(state); });
}

// The next rows, a turn's share of them, then the next turn's; after the last, the writing.
void ReadRows(const std::shared_ptr<ExportState>& state) {
    ExportState& s = *state;
    if (g_running != state) return;
    if (s.cancelled) {
        EndExport(state);
        return;
    }
    // The rows already read serve as the position, so no separate counter is kept: 2500 messages
    // take turns of 1000, 1000 and 500. An empty list falls through to the writing and yields a
    // page with no rows.
    const std::size_t end = std::min(s.order.size(), s.rows.size() + kRowsPerTurn);
    for (std::size_t i = s.rows.size(); i < end; ++i) {
        const ImMsg& msg = *s.order[i];
        ExportRow row{&msg, msg.GetDirection() == ImMsg::kSent, CString(), {}};
        // An empty sender marks a system message; its name and texts stay empty here and WriteRow
        // fills them from SystemName and the items.
        if (!msg.From.IsEmpty()) {
            auto it = s.names.find(msg.From);
            // Each sender's name is looked up once per export, however many messages they sent.
            if (it == s.names.end()) it = s.names.emplace(msg.From, CommonCall::GetSessionName(msg.From)).first;
            row.SenderName = it->second;
            row.Texts = ExportRow::ItemTexts(msg);
        }
        s.rows.push_back(std::move(row));
    }
    if (s.rows.size() < s.order.size()) {
        DispatchTaskOrRunHere(GetModule<ITrdDispatch>(), LogicalThread::UI, [state] { ReadRows(state); });
        return;
    }
    auto context = std::make_unique<WriteContext>(WriteContext{state, GetModule<ITrdDispatch>()});
    // Copied out first because the context is moved away in the same call that needs the
    // dispatcher.
    ITrdDispatch* dispatcher = context->dispatcher;
    const int task = DispatchTask(dispatcher, LogicalThread::Temporary, std::move(context), &WriteHtml, LogicalThread::UI,
                                  [](WriteContext& c) { EndExport(c.state); });
    // Zero means that no task was started, so the closing step will not run and the export has to
    // be ended here; otherwise g_running would block every later one.
    if (!task) {
        KLOG_ERROR(kExportTag, u"no thread for the writing, id:%s", s.request.SessionId);
        EndExport(state);
    }
}

// The common end for success, failure and cancel. The callers pass a reference to a pointer of
// their own, not g_running itself, which is reset here.
void EndExport(const std::shared_ptr<ExportState>& state) {
    KLOG_INFO(kExportTag, u"export done, id:%s", state->request.SessionId);
    if (state->timer) {
        if (ITimer* timer = GetModule<ITimer>()) timer->KillTimer(state->timer);
        state->timer = 0;
    }
    // Released before the reports, so a callback that asks IsRunning gets false and may start the
    // next export.
    if (g_running == state) g_running.reset();
    // The full percentage is reported only for a completely written file, whereas stage 5 is
    // reported however the export ended.
    if (state->written) ReportPercent(*state, 100);
    ReportStage(*state, 5, 1.0);
    if (state->failedCopies > 0 && !state->cancelled && state->request.Tip)
        state->request.Tip(ExportText(u"exportImageFailed", u"MessageBoxCtx"));
}

}  // namespace

// ---- the file's text

std::vector<CString> ExportRow::ItemTexts(const ImMsg& msg) {
    // One text per item, in the same order, because WriteRow pairs them by index.
    std::vector<CString> texts;
    texts.reserve(msg.CItems.size());
    for (const ImItem& item : msg.CItems) {
        CString text = item.GetText();
        // Codes become names first, as the next call translates names.
        EmoticonSet::CodesToNames(text);
        EmoticonSet::TranslateNames(text);
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string MessageExporter::ToCp936(const CString& text) {
    std::u16string_view in(text.GetString(), static_cast<std::size_t>(text.GetLength()));
    std::string out = encoding::Utf16ToAnsi(in);
    // the fast road: nothing was lost
    const auto questions = [](auto view) { return std::count(view.begin(), view.end(), '?'); };
    // A character that the code page lacks comes out as a question mark, so unequal counts reveal
    // a loss. Only then is the text converted again one character at a time.
    if (questions(out) != questions(in)) {
        out.clear();
        for (std::size_t i = 0; i < in.size();) {
            std::size_t units = 1;
            char32_t cp = in[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600, written as "&#128512;" if it cannot be encoded.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
                units = 2;
            }
            const std::string one = encoding::Utf16ToAnsi(in.substr(i, units));
            // A question mark that was in the text itself is kept; one that stands for a lost
            // character becomes a numeric reference, which a browser shows as the original
            // character.
            if (one == "?" && cp != u'?') out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
            else out += one;
            i += units;
        }
    }
    std::string crlf;
    crlf.reserve(out.size() + out.size() / 16);
    for (char c : out) {
        // The file is opened in binary mode, so the C library adds no carriage returns and they
        // are put in here.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// The charset declared in the head has to agree with the encoding that ToCp936 produces.
void MessageExporter::WriteHead(const CString& title, CString& out) {
    out.AppendFormat(
        u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"><title>%s</title>"
        u"<style type=\"text/css\">body{font-size:12px; margin:2px; line-height:22px; font-family:'微软雅黑', 'MS Sans "
        u"Serif' }td{font-size:12px; line-height:22px }.timeline{ border-bottom:1px solid #8ec3eb; line-height: 24px; "
        u"padding-left:10px; margin-bottom:5px; height:24px; color:#3568bb; font-weight:bold; "
        u"border-bottom-color:#8ec3eb;}.container_you{ color:#006efe; padding-left:10px }.container_you.title{ "
        u"float:left; margin-right:6px }.container_me{ color:#42b475; padding-left:10px }.container_me.title{ "
        u"float:left; margin-right:6px }.content{ padding-left:20px }.content.text{ color:#000000}.system_text{ "
        u"color:#808080}</style></head>",
        HtmlHelper::EscapeHtml(title));
    // Appended without formatting, because the percent sign would be read as a format directive.
    out += u"<body><table width=100% cellspacing=0>\n";
}

// Appends one message, preceded by a date line when its day differs from lastDate. The caller
// keeps lastDate between calls, and pictures must be sorted by id.
void MessageExporter::WriteRow(const ExportRow& row, const ExportTexts& texts,
                               const std::vector<std::pair<CString, CString>>& pictures, int& lastDate, CString& out) {
    const ImMsg& msg = *row.Msg;
    const Poco::LocalDateTime& t = msg.DateTime;
    if (ExportDateKey(t) != lastDate) {
        lastDate = ExportDateKey(t);
        CString line;
        line.Format(texts.DateLine, t.year(), t.month(), t.day());
        // The text lands inside the opening td tag, so the translated pattern has to supply the
        // rest of that tag itself.
        out += u"<tr><td " + line + u"</td></tr>\n";
    }
    const bool system = msg.From.IsEmpty();
    // False for a system message with items, whose row has no texts; the items' own texts are then
    // used, without the emoticon names.
    const bool ownTexts = row.Texts.size() == msg.CItems.size();
    // Escaped once here, for both the title and the recalled line.
    const CString name = HtmlHelper::EscapeHtml(system ? texts.SystemName : row.SenderName);
    out.AppendFormat(u"<tr><td><div class=\"%s\"><div class=\"title\">%s %d-%02d-%02d %02d:%02d:%02d</div></div>",
                     row.Mine ? u"container_me" : u"container_you", name, t.year(), t.month(), t.day(), t.hour(),
                     t.minute(), t.second());
    out += u"<div style=padding-left:20px;>";
    // A recalled message shows only its notice; its items and news are left out.
    if (msg.MsgType == ImMsg::kMsgRecalled) {
        CString recalled;
        recalled.Format(texts.Recalled, name);
        out += u"<font class=\"system_text\">" + recalled + u"</font>";
    } else {
        for (std::size_t i = 0; i < msg.CItems.size(); ++i) {
            const ImItem& item = msg.CItems[i];
            const CString& type = item.GetType();
            if (type == ImType::kImage) {
                auto it = std::lower_bound(pictures.begin(), pictures.end(), item.GetId(),
                                           [](const auto& p, const CString& id) { return p.first < id; });
                // the copy relative to the file, so that the two move together; a "#" or a blank in the
                // chosen file name stays part of the name
                if (it != pictures.end() && it->first == item.GetId() && !it->second.IsEmpty())
                    out += u"<IMG src=\"" + HtmlHelper::EscapeHtml(RelativePathToUrl(it->second)) + u"\">";
                else
                    out += u"<font class=\"system_text\">" + HtmlHelper::EscapeHtml(texts.MissingImage) + u"</font>";
            } else if (type == ImType::kFile) {
                CString file;
                // The item's text is escaped before formatting, so the translated pattern keeps
                // its own markup.
                file.Format(texts.FileItem, HtmlHelper::EscapeHtml(item.GetText()));
                out += u"<font class=\"text\">" + file + u"</font>";
            } else if (type == ImType::kShortVideo) {
                out += u"<font>" + HtmlHelper::EscapeHtml(texts.Video) + u"</font>";
            } else {
                const CString& text = ownTexts ? row.Texts[i] : item.GetText();
                out += (system ? u"<font class=\"system_text\">" : u"<font>") + HtmlHelper::EscapeHtml(text) +
                       u"</font>";
            }
        }
        for (const ImNews& news : msg.NewsItems) {
            for (std::size_t i = 0; i < news.Items.size(); ++i) {
                // Separates the titles within one news entry, with no break before the first.
                if (i) out += u"<br/>";
                out += u"<font class=\"text\">[" + HtmlHelper::EscapeHtml(news.Items[i].GetTitle()) + u"]</font>";
            }
        }
    }
    out += u"</div></td></tr>\n";
}

// ---- the export

bool MessageExporter::IsRunning() { return g_running != nullptr; }

// Ends the export at once only while it waits for pictures. During the store's read, the reading
// of rows or the writing, it just sets the flag, and the step in progress ends the export when it
// sees it.
void MessageExporter::Cancel() {
    // A copy of its own, since EndExport resets g_running while still using the state.
    std::shared_ptr<ExportState> state = g_running;
    if (!state) return;
    state->cancelled = true;
    // waiting for downloads: no completion may ever come, so it ends now
    if (!state->writing && !state->pictures.empty()) {
        CancelDownloads(*state);
        EndExport(state);
    }
}

// The export itself goes on; the places that call Progress and Tip test them first.
void MessageExporter::DetachReports() {
    if (!g_running) return;
    g_running->request.Progress = nullptr;
    g_running->request.Tip = nullptr;
}

// True means that the export was started, not that it succeeded; the outcome comes through the
// callbacks. False means that one is already running or that the file cannot be opened.
bool MessageExporter::Export(ExportRequest given) {
    if (g_running) return false;
    auto state = std::make_shared<ExportState>();
    state->request = std::move(given);
    const ExportRequest& request = state->request;
    // Opened before any other work, so an unusable path is reported at once; an existing file is
    // emptied at this point.
    state->file = std::fopen(StringHelper::CStringToUtf8(request.FilePath).c_str(), "wb");
    if (!state->file) {
        KLOG_ERROR(kExportTag, u"Can not open file:%s", request.FilePath);
        if (request.Tip) request.Tip(ExportText(u"reselectPathTips", u"MessageBoxCtx"));
        return false;
    }
    FileHelper::SplitFolderAndName(request.FilePath, state->folder, state->fileName);
    CString extension;
    FileHelper::SplitNameAndExt(state->fileName, state->title, extension);
    state->picturesFolder = state->folder + state->title + u"_files/";
    std::error_code error;
    // A failure here does not stop the export: the copies into the folder then fail one by one and
    // are counted.
    std::filesystem::create_directories(StringHelper::CStringToUtf8(state->picturesFolder), error);
    // the file opened in the client's own web view shows its pictures: that folder and no other
    if (CefIsInitialized() && !CefAllowLocalFolder(state->picturesFolder.Str()))
        KLOG_WARN(kExportTag, u"the pages may not read %s", state->picturesFolder);
    // Set before any request goes out, because a completion may come at once and RunningExport
    // accepts only the export named here.
    g_running = state;
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    ReportStage(*state, 0, 0.0);
    KLOG_INFO(kExportTag, u"start export, id:%s", request.SessionId);
    // A given list skips the store and goes straight to its pictures.
    if (state->request.Messages) {
        state->given = state->request.Messages;
        ReportPercent(*state, 10);
        ReportStage(*state, 1, kReadDone);
        CollectPictures(*state, *state->given);
        LoadPicturePaths(state);
        return true;
    }
    auto* token = new ExportToken;
    token->state = state;
    if (im)
        im->GetLocalMsg(request.SessionId, Poco::LocalDateTime(1, 1, 1), ICtrl_Im::MsgsFn(&OnGetAllMessages), CString(),
                        0, kMaxMessages, false, token);
    else {
        // Without the message service no completion will take the token or end the export, so both
        // are done here.
        delete token;
        EndExport(state);
    }
    return true;
}
