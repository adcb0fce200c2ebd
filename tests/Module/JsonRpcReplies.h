/*
 * Gives each JSON-RPC call a tagged context and a callback, and keeps a copy of what came back as
 * a row a test can inspect. The callback casts the context back to read its tag and pushes the
 * row; the context's destructor then raises the deletion count. Contexts hold a plain pointer to
 * their collector, so it must outlive them.
 */
#pragma once
// The replies of JSON-RPC calls as the tests collect them.
#include <string>
#include <vector>

#include "Module/IJsonRpc.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/support/Text.h"

namespace jsonrpctest {

// Collects replies in arrival order; each caller context counts its deletion.
struct Replies {
    struct Ctx : AsyContext {
        Ctx(Replies* owner, int tag) : AsyContext(nullptr), owner(owner), tag(tag) {}
        ~Ctx() override { ++owner->deleted; }
        Replies* owner;
        int tag;
    };
    struct Got {
        int tag;
        int code;
        std::string body;
        IJsonRpc::RequestResult request;
        IJsonRpc::RawResult raw;
    };
    std::vector<Got> got;
    int deleted = 0;

    AsyContext* New(int tag) { return new Ctx(this, tag); }
    void OnPost(AsyContext* c, void* r) {
        auto* res = static_cast<IJsonRpc::PostResult*>(r);
        got.push_back({static_cast<Ctx*>(c)->tag, res->code, U(res->body), {}, {}});
    }
    void OnRequest(AsyContext* c, void* r) {
        auto* res = static_cast<IJsonRpc::RequestResult*>(r);
        got.push_back({static_cast<Ctx*>(c)->tag, res->code, std::string(), *res, {}});
    }
    void OnRaw(AsyContext* c, void* r) {
        auto* res = static_cast<IJsonRpc::RawResult*>(r);
        got.push_back({static_cast<Ctx*>(c)->tag, res->code, std::string(), {}, *res});
    }
    IJsonRpc::ReplyFn Post() { return IJsonRpc::ReplyFn(this, &Replies::OnPost); }
    bool WaitFor(std::size_t n) {
        // Both counts are needed: the row is pushed while its context still lives, so got can
        // reach n before the last context is freed.
        return win32::RunLoopUntil([&] { return got.size() >= n && deleted >= static_cast<int>(n); });
    }
};

}  // namespace jsonrpctest
