/*
 * Plays the external service for tests without any network access. Link and base-info requests are
 * completed straight away with a default-constructed result, while look-ups by key are parked as
 * completion and context pairs. AnswerUser then completes the parked pairs in the order the
 * look-ups came in.
 */
#pragma once
// The external-service controller as a test scripts the user look-ups by key: GetUsersWithAuthKey is
// recorded (`keys`) and waits until AnswerUser answers the oldest; every link request fails at once.
// User-interface thread.
#include <utility>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_ExternalService.h"
#include "Module/Service/IModule.h"

class ScriptedExternalService : public ICtrl_ExternalService, public ModuleImpl<ScriptedExternalService> {
public:
    ~ScriptedExternalService() override {
        // Frees the contexts of look-ups that were never answered; their completions are not run.
        for (auto& pending : users) delete pending.second;
    }
    // Answers the oldest look-up.
    void AnswerUser(AuthKeyUserResult result) {
        // Copied and erased before completing, so a completion may start another look-up without
        // disturbing this one. A look-up must be waiting.
        auto [done, context] = users.front();
        users.erase(users.begin());
        CompleteRequest(done, context, &result);
    }

    void GetLoginLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetPublicAccountNewsLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetOrgManageLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetRegisterTenementLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetUnRegisterTenementLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetExternalAppLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetSystemHelpLink(ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetChatRoomNotificationsLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void GetVisitorDetailLink(const CString&, ReplyFn done, AsyContext* context) override { Fail(done, context); }
    void QueryUserBaseInfo(const CString&, ReplyFn done, AsyContext* context) override {
        // Passed on with its default values, so callers see whatever an unfilled result means.
        UserBaseInfoResult result;
        CompleteRequest(done, context, &result);
    }
    void GetUsersWithAuthKey(const CString& key, ReplyFn done, AsyContext* context) override {
        // `keys` keeps its entries while `users` shrinks: after two look-ups and one answer,
        // users[0] belongs to keys[1].
        keys.push_back(key);
        users.push_back({done, context});
    }

    std::vector<CString> keys;
    std::vector<std::pair<ReplyFn, AsyContext*>> users;

private:
    static void Fail(ReplyFn done, AsyContext* context) {
        ExternalLinkResult result;
        // The result lives on this stack frame, so a completion must copy what it wants to keep.
        CompleteRequest(done, context, &result);
    }
};
