#pragma once
// The completions of asynchronous requests as tests collect them: each reply record copied in arrival
// order, and each caller context counting its own deletion, so a test checks that the completion ran
// exactly once and the context went right after it. A context still waiting in a module's reply map when
// the collector goes is deleted later by the map; it then counts nowhere.
//
//   Completions<PropertyListReply> got;
//   proto.GetSystemProperties(got.Fn(), got.New());
//   ...
//   ASSERT_EQ(got.replies.size(), 1u);
//   EXPECT_EQ(got.deleted, 1);
#include <memory>
#include <vector>

#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/FastDelegate.h"

template <class Reply>
struct Completions {
    struct Ctx : AsyContext {
        Ctx(Completions* owner, int tag) : owner(owner), alive(owner->m_alive), tag(tag) {}
        ~Ctx() override {
            if (*alive) ++owner->deleted;
        }
        Completions* owner;
        std::shared_ptr<const bool> alive;
        int tag;
    };

    Completions() = default;
    Completions(const Completions&) = delete;
    Completions& operator=(const Completions&) = delete;
    ~Completions() { *m_alive = false; }

    std::vector<Reply> replies;
    std::vector<int> tags;  // the tag of each reply's context (-1 for a null context or one not made by New)
    int deleted = 0;

    AsyContext* New(int tag = 0) { return new Ctx(this, tag); }
    CallbackMap::Callback Fn() { return CallbackMap::Callback(this, &Completions::On); }
    void On(AsyContext* context, void* reply) {
        replies.push_back(*static_cast<Reply*>(reply));
        const auto* own = dynamic_cast<Ctx*>(context);
        tags.push_back(own ? own->tag : -1);
    }
    // For completions typed by their reply record.
    fastdelegate::FastDelegate<void(AsyContext*, Reply*)> TypedFn() {
        return fastdelegate::FastDelegate<void(AsyContext*, Reply*)>(this, &Completions::OnTyped);
    }
    void OnTyped(AsyContext* context, Reply* reply) { On(context, reply); }
    fastdelegate::FastDelegate<void(AsyContext*, const Reply*)> ConstFn() {
        return fastdelegate::FastDelegate<void(AsyContext*, const Reply*)>(this, &Completions::OnConst);
    }
    void OnConst(AsyContext* context, const Reply* reply) { On(context, const_cast<Reply*>(reply)); }
    const Reply& Last() const { return replies.back(); }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
