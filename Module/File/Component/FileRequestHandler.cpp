/*
 * Answers HTTP requests for one file, whole or in part. A request goes through opening the file,
 * checking the range against its size and sending the head, then a loop that reads a block and
 * writes it to the socket. The shared control lets another thread stop that loop, by its flag
 * between blocks and by its breaker inside a blocked write. Whatever ends the body is turned into
 * one result for the result delegate, and the destructor reports that the handler is finished.
 */
#include "Module/File/Component/FileRequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "Module/File/Component/IdleWatchdog.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/WinFile.h"
#include "platform/win32/Clock.h"

namespace {

constexpr const char* kFileRequestHandlerTag = "file";

using Poco::Net::HTTPResponse;
using RangeCheck = FileRequestHandler::RangeCheck;

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // At least one character is not blank here, so the search from the end finds something and the
    // length is at least 1.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Decimal digits only, within 64 bits.
bool ReadPosition(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is not a digit, so "12x" leaves `end` short of the
    // text's end and is refused. A number too large for 64 bits sets `error`.
    return error == std::errc() && end == text.data() + text.size();
}

// The connection's socket, when the server gives it.
Poco::Net::StreamSocket* SocketOf(Poco::Net::HTTPServerRequest& request) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    // With null the body goes through the stream and the breaker has nothing to watch, so a cancel
    // then works only through the flag.
    return impl ? &impl->socket() : nullptr;
}

// Writes the whole block, straight to the socket (the library's body stream would split it into 4 KiB
// writes) or, without one, through the body stream; throws the library's exceptions.
void WriteBlock(Poco::Net::StreamSocket* socket, std::ostream& body, const char* data, std::size_t count) {
    if (!socket) {
        if (!body.write(data, static_cast<std::streamsize>(count))) throw Poco::IOException("the body stream failed");
        return;
    }
    while (count > 0) {
        // The socket may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL makes a
        // closed connection an error here instead of a SIGPIPE, which by default ends the process.
        const int n = socket->sendBytes(data, static_cast<int>(count), MSG_NOSIGNAL);
        if (n <= 0) throw Poco::IOException("the connection took no more bytes");
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

void SendEmpty(Poco::Net::HTTPServerResponse& response, HTTPResponse::HTTPStatus status) {
    response.setStatusAndReason(status);
    // Must be set before send, which writes the headers; the zero tells the peer that nothing
    // follows.
    response.setContentLength(0);
    response.send().flush();
}

}  // namespace

RangeCheck FileRequestHandler::ParseRange(const std::string& header, std::uint64_t size, Range& range) {
    std::string_view text = Trimmed(header);
    if (text.empty()) {
        range = Range{0, size};
        return RangeCheck::Whole;
    }
    constexpr std::string_view kUnit = "bytes=";
    // The unit is compared without regard to case, and "bytes=" with nothing after it is refused
    // by the length test.
    if (text.size() <= kUnit.size() || Poco::icompare(std::string(text.substr(0, kUnit.size())), std::string(kUnit)) != 0)
        return RangeCheck::Unsatisfiable;
    text.remove_prefix(kUnit.size());
    // Without a comma the search gives npos and substr keeps the whole text; "0-1,5-9" becomes
    // "0-1".
    text = Trimmed(text.substr(0, text.find(',')));  // only the first range is served
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return RangeCheck::Unsatisfiable;
    const std::string_view firstText = Trimmed(text.substr(0, dash));
    const std::string_view lastText = Trimmed(text.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    if (firstText.empty()) {
        // the last COUNT bytes
        std::uint64_t count = 0;
        // An empty file is refused before `size - 1` could wrap round.
        if (!ReadPosition(lastText, count) || count == 0 || size == 0) return RangeCheck::Unsatisfiable;
        // For 1000 bytes, "-300" gives first 700 and last 999; "-5000" asks for more than there is
        // and starts at 0.
        first = count >= size ? 0 : size - count;
        last = size - 1;
    } else {
        if (!ReadPosition(firstText, first)) return RangeCheck::Unsatisfiable;
        if (lastText.empty()) {
            if (first == 0 && size == 0) {
                range = Range{0, 0};  // "bytes=0-" of an empty file: the whole of it
                return RangeCheck::Whole;
            }
            if (first >= size) return RangeCheck::Unsatisfiable;
            // "200-" of 1000 bytes gives 200 to 999.
            last = size - 1;
        } else if (!ReadPosition(lastText, last) || last < first || last >= size) {
            // Past this check first <= last < size holds, so the count below can neither wrap nor
            // reach beyond the file.
            return RangeCheck::Unsatisfiable;
        }
    }
    range = Range{first, last - first + 1};
    // "0-999" of 1000 bytes has count 1000 and is Whole, although a range was asked for.
    return first == 0 && range.count == size ? RangeCheck::Whole : RangeCheck::Part;
}

// `control` must not be null, as handleRequest dereferences it unchecked.
FileRequestHandler::FileRequestHandler(CString id, CString path, std::shared_ptr<FetchControl> control,
                                       ProgressFn progress, ResultFn result, FinishedFn finished)
    : m_id(std::move(id)),
      m_path(std::move(path)),
      m_control(std::move(control)),
      m_progress(progress),
      m_result(result),
      m_finished(finished) {}

FileRequestHandler::~FileRequestHandler() {
    // Runs after a 404, a 416 or a HEAD as well, where no result is reported. `m_control` is still
    // held, so the pointer is valid during the call.
    if (!m_finished.empty()) m_finished(m_id, m_control.get());
}

void FileRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    XQ::WinFile file;
    std::uint64_t size = 0;
    // The file is opened and measured before anything is sent, while the status can still be
    // chosen.
    if (!file.Open(m_path, XQ::modeRead | XQ::shareDenyWrite) || !file.GetLength(size)) {
        SendEmpty(response, HTTPResponse::HTTP_NOT_FOUND);
        return;
    }
    Range range;
    const RangeCheck check = ParseRange(request.get("Range", std::string()), size, range);
    if (check == RangeCheck::Unsatisfiable) {
        response.set("Content-Range", "bytes */" + std::to_string(size));
        SendEmpty(response, HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
        return;
    }
    // The last point at which an error can still be answered with a status of its own.
    if (range.first && file.Seek(static_cast<std::int64_t>(range.first), XQ::begin) != range.first) {
        SendEmpty(response, HTTPResponse::HTTP_NOT_FOUND);
        return;
    }

    // The head.
    if (check == RangeCheck::Part) {
        response.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
        // The last position is inclusive: first 700 with count 300 in 1000 bytes reads "bytes
        // 700-999/1000".
        response.set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.first + range.count - 1) + "/" + std::to_string(size));
    } else {
        response.setStatusAndReason(HTTPResponse::HTTP_OK);
    }
    response.setContentLength64(static_cast<Poco::Int64>(range.count));

    ServeResult result;
    FetchControl& control = *m_control;
    Poco::Net::StreamSocket* socket = SocketOf(request);
    // Watched before the head goes out, so a break from another thread also ends a blocked send of
    // the head. If the break came earlier, the socket is shut down here and the sending fails.
    if (socket) control.breaker.Watch(*socket);
    std::uint64_t sent = 0;
    try {
        std::ostream& body = response.send();
        // The blocks bypass this stream, so the head has to leave its buffer before the first of
        // them.
        body.flush();
        if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD) {
            control.breaker.Unwatch();
            return;  // the head alone: nothing to report
        }
        if (!body.good()) throw Poco::IOException("the head was not sent");

        // The body, block by block, while nobody cancels.
        auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
        DWORD lastTick = GetTickCount();
        std::uint64_t lastSent = 0;
        bool ended = false, readFailed = false;
        // A range of count 0, from an empty file, skips the loop and counts as success below.
        while (!control.cancelled.load() && sent < range.count) {
            // The minimum is taken in 64 bits, so a range beyond 4 GiB is not cut off before the
            // comparison. A range of 150,000 bytes goes out as 65,536, 65,536 and 18,928.
            const auto want = static_cast<unsigned>(std::min<std::uint64_t>(kBlockSize, range.count - sent));
            unsigned done = 0;
            if (!file.Read(block.get(), want, done)) {
                readFailed = true;
                break;
            }
            if (done == 0) {
                ended = true;  // the file is shorter than it was
                break;
            }
            WriteBlock(socket, body, block.get(), done);
            sent += done;
            IdleWatchdog::Touch();
            const DWORD tick = GetTickCount();
            // The unsigned difference stays right when the tick counter wraps to 0, and being
            // above 500 it is never a zero divisor below.
            if (tick - lastTick > kProgressIntervalMs && !m_progress.empty()) {
                // 30,000,000 bytes in 600 ms give 50,000,000 bytes per second.
                const std::uint64_t speed = (sent - lastSent) * 1000 / (tick - lastTick);
                m_progress(ServerProgress{m_id, size, range.first + sent,
                                          static_cast<std::uint32_t>(std::min<std::uint64_t>(speed, UINT32_MAX)),
                                          control.fetch});
                lastTick = tick;
                lastSent = sent;
            }
        }
        // Tested before the cancel flag, so a cancel that arrives after the last byte does not
        // turn a complete transfer into a failure.
        if (sent == range.count) {
            KLOG_INFO(kFileRequestHandlerTag, u"copy stream success : id = %s", m_id);
            result.code = 0;
            result.reason = kReasonOther;
        } else if (control.cancelled.load()) {
            KLOG_ERROR(kFileRequestHandlerTag, u"copy stream failure : id = %s, info = self cancel", m_id);
            result.reason = kReasonCancelled;
        } else if (readFailed) {
            KLOG_ERROR(kFileRequestHandlerTag, u"copy stream failure : id = %s, info = network error", m_id);
            result.reason = kReasonReadFailed;
        } else if (ended) {
            KLOG_ERROR(kFileRequestHandlerTag, u"copy stream failure : id = %s, info = peer cancel", m_id);
            result.reason = kReasonFileEnded;
        } else {
            KLOG_ERROR(kFileRequestHandlerTag, u"copy stream failure : id = %s, info = unknow error", m_id);
            result.reason = kReasonOther;
        }
    } catch (const Poco::Exception& e) {
        // A break makes the socket calls throw, so the flag is what tells a cancel from a
        // connection that failed by itself.
        if (control.cancelled.load()) {
            KLOG_ERROR(kFileRequestHandlerTag, u"copy stream failure : id = %s, info = self cancel", m_id);
            result.reason = kReasonCancelled;
        } else {
            KLOG_ERROR(kFileRequestHandlerTag, u"copy stream failure : id = %s, info = %s", m_id,
                       StringHelper::Utf8ToWide(e.displayText()));
            result.reason = kReasonOther;
        }
    }
    // A body cut short must not leave the peer waiting for the rest: the connection goes.
    if (result.code != 0) control.breaker.Break();
    // Comes after the break, which needs the duplicate descriptor that this closes.
    control.breaker.Unwatch();
    // Counted from the file's start: a range from 700 that stopped after 100 bytes reports 800.
    result.transferred = range.first + sent;
    result.fetch = control.fetch;
    if (!m_result.empty()) m_result(m_id, result);
}

void PingRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    // The request is not looked at, so any method or path that reaches this handler gets the same
    // answer.
    SendEmpty(response, HTTPResponse::HTTP_OK);
}
