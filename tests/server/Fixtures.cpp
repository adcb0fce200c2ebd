/*
 * Turns fixture files and received stanzas into values the services can use, and writes values
 * back as XML text and UTC times. ParseXml hands its caller an owned tree; RequestOperation and
 * ChildText only look inside such a tree. The functions share no state, so they can be called in
 * any order.
 */
#include "tests/server/Fixtures.h"

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>
#include <gloox/util.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace kxtest {

// Names are replaced one after another in the map's sorted order, so a "${B}" brought in by the
// value of A is expanded too, but an "${A}" brought in by B stays.
std::string Substitute(std::string text, const std::map<std::string, std::string>& vars) {
    for (const auto& [name, value] : vars) {
        const std::string key = "${" + name + "}";
        // The search resumes behind the inserted value; a value containing its own key would
        // otherwise be replaced forever.
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

bool ReadJson(const std::string& file, Json::Value& root, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        if (error) *error = "cannot read " + file;
        return false;
    }
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) {
        if (error) *error = file + ": " + errors;
        return false;
    }
    return true;
}

// The result points into `iq`, so it is valid only while the caller keeps that tree.
const gloox::Tag* RequestOperation(const std::string& stanza, const std::string& op, std::unique_ptr<gloox::Tag>& iq) {
    iq = ParseXml(stanza);
    const gloox::Tag* ext = iq ? iq->findChild("xqExtension") : nullptr;
    return ext ? ext->findChild(op) : nullptr;
}

std::unique_ptr<gloox::Tag> ParseXml(const std::string& text) {
    struct Catch : gloox::TagHandler {
        std::unique_ptr<gloox::Tag> tag;
        void handleTag(gloox::Tag* t) override {
            // The parser deletes its tag after this call, so a copy is kept; only the first
            // element counts.
            if (!tag) tag.reset(t->clone());
        }
    } caught;
    gloox::Parser parser(&caught);
    std::string copy = text;
    if (parser.feed(copy) >= 0) return nullptr;  // a parse error at that position
    return std::move(caught.tag);
}

std::string ChildText(const gloox::Tag* tag, const std::string& name) {
    const gloox::Tag* child = tag ? tag->findChild(name) : nullptr;
    return child ? child->cdata() : std::string();
}

std::string XmlEscaped(const std::string& text) { return gloox::util::escape(text); }

std::string XmlAttribute(const std::string& name, const std::string& value) {
    return " " + name + "='" + XmlEscaped(value) + "'";
}

std::string BareJid(const std::string& jid) { return jid.substr(0, jid.find('/')); }

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool ContainsFolded(const std::string& text, const std::string& key) {
    return AsciiLower(text).find(AsciiLower(key)) != std::string::npos;
}

std::string UtcText(long long ms) {
    // For example 1500 splits into second 1 and remainder 500, giving "1970-01-01T00:00:01.500Z".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

long long ParseUtc(const std::string& text) {
    std::tm utc{};
    int ms = 0;
    // Six fields are enough: without a fraction `ms` stays 0.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &ms) < 6)
        return 0;
    // tm counts years from 1900 and months from 0; timegm then reads the fields as UTC, whatever
    // the local zone.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<long long>(timegm(&utc)) * 1000 + ms;
}

}  // namespace kxtest
