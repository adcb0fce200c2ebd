/*
 * Answers HTTP requests on server threads from tables that a test fills beforehand or changes
 * while the server runs. RequestHandler copies each Poco request into a Request, lets Serve fill a
 * Response, then sends that as a whole body or hands the stream to its writer. Serve records the
 * request and copies what it needs from the tables under m_mutex, then answers without the lock.
 * The same mutex and m_changed carry the stop flag and the count of running writers, which is how
 * Stop wakes a handler that is pausing. Fixtures and routes may be set before or after Start,
 * since they are looked up anew for each request.
 */
#include "tests/server/JsonRpcServer.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <json/json.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/server/Fixtures.h"
#include "tests/server/PocoServer.h"

namespace kxtest {
namespace {

// Works in place and goes down through arrays and objects; member names are left alone, only
// values change. With PORT = "8080", the value "${PORT}" becomes the number 8080, while "port
// ${PORT}" stays a string.
void SubstituteStrings(Json::Value& v, const std::map<std::string, std::string>& vars) {
    if (v.isString()) {
        std::string s = v.asString();
        // a value that is one placeholder of a number becomes that number
        if (s.size() > 3 && s.compare(0, 2, "${") == 0 && s.back() == '}') {
            // Cuts off "${" and "}": for "${PORT}", 7 characters long, this takes 4 from index 2,
            // "PORT".
            auto it = vars.find(s.substr(2, s.size() - 3));
            // Digits only, so a variable that is empty or has a sign or a point goes through
            // Substitute and stays a string.
            if (it != vars.end() && !it->second.empty() &&
                it->second.find_first_not_of("0123456789") == std::string::npos) {
                v = std::stoi(it->second);
                return;
            }
        }
        v = Substitute(s, vars);
    } else if (v.isArray() || v.isObject()) {
        for (auto& child : v) SubstituteStrings(child, vars);
    }
}

// An answer with only a result or only an error: kept as the text of that member.
bool IsPlainAnswer(const Json::Value& m) {
    // The size test matters: a result with an "httpStatus" beside it has two members and must be
    // kept as a form, or its status would be lost.
    return m.isObject() && m.size() == 1 && (m.isMember("result") || m.isMember("error"));
}

// The answer that a fixture form gives for a call's params; false when none fits.
bool Choose(const Json::Value& form, const Json::Value& params, Json::Value& answer) {
    if (form.isMember("byParam")) {
        // The type is tested first because jsoncpp's operator[] with a name accepts only an object
        // or null. The conditional makes a copy, which the const reference keeps alive to the end
        // of the block.
        const Json::Value& value = params.isObject() ? params[form["byParam"].asString()] : Json::Value();
        const Json::Value& cases = form["cases"];
        // A parameter that is missing or is no string counts as fitting no case, so it ends up at
        // "otherwise" too.
        if (value.isString() && cases.isMember(value.asString())) {
            answer = cases[value.asString()];
            return true;
        }
        if (!form.isMember("otherwise")) return false;
        answer = form["otherwise"];
        return true;
    }
    if (form.isMember("propertyTable")) {
        const Json::Value& table = form["propertyTable"];
        // Declared as an array so that a call naming no known property gets "properties": [] and
        // not null.
        Json::Value list(Json::arrayValue);
        const Json::Value& names = params.isObject() ? params["propNames"] : Json::Value();
        // A null `names` has no elements, so missing params or propNames simply skip the loop.
        // Unknown names are left out without an error, and a name asked for twice is listed twice.
        for (const auto& name : names) {
            if (!name.isString() || !table.isMember(name.asString())) continue;
            Json::Value p;
            p["name"] = name;
            p["value"] = table[name.asString()];
            list.append(p);
        }
        answer = Json::Value(Json::objectValue);
        answer["result"]["properties"] = list;
        return true;
    }
    answer = form;
    return true;
}

// `id` is JSON text already, quotes included for a string id, and goes in unchanged. For id 7 the
// answer {} gives {"jsonrpc":"2.0","id":7}, with neither result nor error.
void WriteAnswer(const Json::Value& answer, const std::string& id, JsonRpcServer::Response& response) {
    // Set before the "raw" branch returns, so a raw body can have its own status as well.
    if (answer.isMember("httpStatus")) response.status = answer["httpStatus"].asInt();
    if (answer.isMember("raw")) {
        response.body = answer["raw"].asString();
        return;
    }
    std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + id;
    if (answer.isMember("result")) body += ",\"result\":" + CompactJson(answer["result"]);
    if (answer.isMember("error")) body += ",\"error\":" + CompactJson(answer["error"]);
    response.body = body + "}";
}

class RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RequestHandler(JsonRpcServer& server) : m_server(server) {}
    void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
        JsonRpcServer::Request request;
        request.method = in.getMethod();
        request.target = in.getURI();
        request.path = Poco::URI(in.getURI()).getPath();
        request.host = in.getHost();
        // The body is read to its end before Serve runs, because Serve parses it and records it
        // with the request.
        Poco::StreamCopier::copyToString(in.stream(), request.body);
        JsonRpcServer::Response response;
        m_server.Serve(request, response);
        // Status and headers have to be in place before send(), which puts the head on the wire.
        out.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(response.status));
        for (const auto& [name, value] : response.headers) out.set(name, value);
        if (response.writer) {
            // Without a length the client could not tell where the body ends, so it is sent in
            // chunks. A route that announces its own length keeps it, whatever the writer then
            // writes.
            if (!out.has("Content-Length")) out.setChunkedTransferEncoding(true);
            response.writer(out.send());
            return;
        }
        out.setContentLength(static_cast<std::streamsize>(response.body.size()));
        out.send() << response.body;
    }

private:
    // Not owned: the JsonRpcServer has to outlive its handlers, which is why its destructor stops
    // the server first.
    JsonRpcServer& m_server;
};

using Factory = HandlerFactory<RequestHandler, JsonRpcServer>;

}  // namespace

std::string CompactJson(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    // An empty indentation makes jsoncpp leave out line breaks, so the text can be spliced into a
    // larger JSON line.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

struct JsonRpcServer::Impl {
    // Null before a successful Start and after Stop; the methods below test it to know whether the
    // server runs.
    std::unique_ptr<PocoServer> server;
};

JsonRpcServer::JsonRpcServer() : m_impl(std::make_unique<Impl>()) {}
// Stops before the members go, since handlers still running use m_mutex, m_changed and the tables.
JsonRpcServer::~JsonRpcServer() { Stop(); }

bool JsonRpcServer::Start(const std::string& certFile, const std::string& keyFile, int port, std::string* error,
                          bool accepting) {
    // A client that leaves in the middle of an answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared so that a server stopped earlier can be started again; otherwise Pause and the
        // writers would return at once. Fixtures, routes and recorded requests stay from before.
        m_stopping = false;
    }
    m_secure = !certFile.empty();
    m_impl->server = PocoServer::Start(new Factory(*this), certFile, keyFile, port, 8, &m_port, error, accepting);
    return m_impl->server != nullptr;
}

bool JsonRpcServer::Accept(std::string* error) { return m_impl->server && m_impl->server->Accept(error); }

// May be called again or without Start; it then does nothing.
void JsonRpcServer::Stop() {
    if (!m_impl->server) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changed under the mutex so that a thread which has just tested the flag and is about to
        // wait cannot miss the notification.
        m_stopping = true;
    }
    // Comes before StopAll so that handlers in Pause or Trickle wake and finish instead of sitting
    // out their time.
    m_changed.notify_all();
    m_impl->server->StopAll();
    m_impl->server.reset();
}

int JsonRpcServer::Connections() const { return m_impl->server ? m_impl->server->Connections() : 0; }

bool JsonRpcServer::WaitForConnectionsEnded(int count, std::chrono::milliseconds timeout) const {
    return m_impl->server && m_impl->server->WaitForConnectionsEnded(count, timeout);
}

std::string JsonRpcServer::BaseUrl() const {
    return std::string(m_secure ? "https" : "http") + "://localhost:" + std::to_string(m_port);
}

// Adds to what is there: a method named in the file replaces its earlier answer, others stay. A
// file that cannot be read or parsed changes nothing.
bool JsonRpcServer::LoadFixtures(const std::string& file, const std::map<std::string, std::string>& vars,
                                 std::string* error) {
    std::ifstream in(file);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &root, &errors)) {
        if (error) *error = file + ": " + (in ? errors : "cannot read");
        return false;
    }
    SubstituteStrings(root, vars);
    const Json::Value& methods = root["methods"];
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& name : methods.getMemberNames()) {
        const Json::Value& m = methods[name];
        if (IsPlainAnswer(m)) {
            // Stored as a ready member, such as "result":{"ok":true}, which Serve puts between the
            // id and the closing brace.
            m_answers[name] = m.isMember("error") ? "\"error\":" + CompactJson(m["error"])
                                                  : "\"result\":" + CompactJson(m["result"]);
            // A method is kept in one of the two maps only. Serve looks at the form first, so an
            // old form left here would hide the new answer.
            m_forms.erase(name);
        } else {
            m_forms[name] = CompactJson(m);
            m_answers.erase(name);
        }
    }
    return true;
}

void JsonRpcServer::SetResult(const std::string& method, const std::string& resultJson) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Spliced into the answer as it stands, so resultJson must be valid JSON text.
    m_answers[method] = "\"result\":" + resultJson;
    m_forms.erase(method);
}

void JsonRpcServer::SetError(const std::string& method, int code, const std::string& message) {
    Json::Value e;
    e["code"] = code;
    e["message"] = message;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[method] = "\"error\":" + CompactJson(e);
    m_forms.erase(method);
}

void JsonRpcServer::SetHttpStatus(const std::string& rpcMethod, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (status) {
        // Kept apart from the answers, so a status set here outlasts a later SetResult or
        // LoadFixtures.
        m_statuses[rpcMethod] = status;
    } else {
        m_statuses.erase(rpcMethod);
    }
}

void JsonRpcServer::Route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Matched against the exact path without its query, for every HTTP method. An empty handler
    // gives the path back to the normal answers, since Serve tests the handler before calling it.
    m_routes[path] = std::move(handler);
}

std::function<void(std::ostream&)> JsonRpcServer::Trickle(std::chrono::milliseconds pace) {
    return [this, pace](std::ostream& out) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted when the writer begins to run, not when Trickle is called, and taken back on
            // the single way out below.
            ++m_writers;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            // The lock is released for the write, which can block on a slow client; held, it would
            // stop all other requests and Stop itself.
            lock.unlock();
            bool written = static_cast<bool>(out << '.' << std::flush);
            lock.lock();
            if (!written) break;
            // Sleeps for `pace` but wakes at once when Stop sets the flag; the loop condition then
            // ends the writer.
            m_changed.wait_for(lock, pace, [this] { return m_stopping; });
        }
        --m_writers;
        m_changed.notify_all();
    };
}

std::function<void(std::ostream&)> JsonRpcServer::Endless() {
    return [this](std::ostream& out) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_writers;
        }
        const std::string block(64 * 1024, 'x');
        bool written = true;
        while (written) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Looked at between blocks only; a write that is blocked at that moment has to
                // fail or finish first.
                if (m_stopping) break;
            }
            written = static_cast<bool>(out << block << std::flush);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_writers;
        m_changed.notify_all();
    };
}

void JsonRpcServer::Pause(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, time, [this] { return m_stopping; });
}

bool JsonRpcServer::WaitForWriters(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Also true when no writer has begun yet, so a test should first know that its slow answer is
    // under way.
    return m_changed.wait_for(lock, timeout, [this] { return m_writers == 0; });
}

std::vector<JsonRpcServer::Request> JsonRpcServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int JsonRpcServer::CountOf(const std::string& rpcMethod) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    // Adds 1 for each match. With "" it counts the requests without an RPC method, such as GETs
    // and bodies that are no JSON.
    for (const auto& r : m_requests) n += r.rpcMethod == rpcMethod;
    return n;
}

void JsonRpcServer::Serve(Request& request, Response& response) {
    Json::Value call;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream body(request.body);
    // A JSON array or a bare value is not taken for a call either, so a batch gets the parse
    // error.
    bool isJson = Json::parseFromStream(builder, body, &call, &errors) && call.isObject();
    if (isJson) request.rpcMethod = call["method"].asString();
    Handler route;
    std::string answer, form;
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before any answer goes out, so a client that has its answer is sure to be found
        // in Requests(). Requests that end in 404 are recorded too.
        m_requests.push_back(request);
        auto r = m_routes.find(request.path);
        if (r != m_routes.end()) route = r->second;
        auto a = m_answers.find(request.rpcMethod);
        if (a != m_answers.end()) answer = a->second;
        auto f = m_forms.find(request.rpcMethod);
        if (f != m_forms.end()) form = f->second;
        // "" is the key for bodies that are no call.
        auto st = m_statuses.find(isJson ? request.rpcMethod : std::string());
        if (st != m_statuses.end()) status = st->second;
    }
    if (route) {
        // Called without the lock: a handler may use Pause or SetResult, which take the same
        // non-recursive mutex. What it sets is final, as SetHttpStatus is not applied to routes.
        route(request, response);
        return;
    }
    if (request.path != kPath || request.method != "POST") {
        response.status = 404;
        response.body = "not found";
        return;
    }
    response.headers["Content-Type"] = "application/json; charset=utf-8";
    // Echoes the id in its own JSON type: 7 stays 7, "a" keeps its quotes, and a missing id
    // becomes null.
    std::string id = isJson ? CompactJson(call["id"]) : "null";
    const std::string notFound = "{\"jsonrpc\":\"2.0\",\"id\":" + id +
                                 ",\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}";
    if (!isJson) {
        response.body = "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}";
    } else if (!form.empty()) {
        Json::Value parsed, chosen;
        std::istringstream formText(form);
        Json::parseFromStream(builder, formText, &parsed, &errors);
        if (!Choose(parsed, call["params"], chosen)) {
            response.body = notFound;
        } else {
            WriteAnswer(chosen, id, response);
        }
    } else if (answer.empty()) {
        response.body = notFound;
    } else {
        response.body = "{\"jsonrpc\":\"2.0\",\"id\":" + id + "," + answer + "}";
    }
    // Comes last so that it wins over a form's "httpStatus"; the body stays as built.
    if (status) response.status = status;
}

}  // namespace kxtest
