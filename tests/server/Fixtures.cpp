#include "tests/server/Fixtures.h"

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <fstream>

namespace kxtest {

std::string Substitute(std::string text, const std::map<std::string, std::string>& vars) {
    for (const auto& [name, value] : vars) {
        const std::string key = "${" + name + "}";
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

std::unique_ptr<gloox::Tag> ParseXml(const std::string& text) {
    struct Catch : gloox::TagHandler {
        std::unique_ptr<gloox::Tag> tag;
        void handleTag(gloox::Tag* t) override {
            if (!tag) tag.reset(t->clone());
        }
    } caught;
    gloox::Parser parser(&caught);
    std::string copy = text;
    if (parser.feed(copy) >= 0) return nullptr;  // a parse error at that position
    return std::move(caught.tag);
}

}  // namespace kxtest
