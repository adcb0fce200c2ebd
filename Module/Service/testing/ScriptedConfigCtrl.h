#pragma once
// A configuration controller whose requests the test answers: the general-configuration and
// language-pack requests are kept (names or user, completion, context) until the test answers them with
// a reply record, and so are the corporate-code lookups, single-sign-on requests (the code or ticket
// in `text`), identity requests, user-name searches (the name in `text`), verification-code requests and
// bindings (their records in `authCodes` and `binds`); every other request is dropped with its context; the readers answer from the test's
// tables (empty for a missing key).
#include <deque>
#include <map>
#include <vector>

#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/IModule.h"

class ScriptedConfigCtrl : public IConfigCtrl, public ModuleImpl<ScriptedConfigCtrl> {
public:
    struct Pending {
        std::vector<CString> names;  // RequestGeneralConfig
        CString userName;            // GetLangConfig
        CString text;                // GetDomainByCorpCode: the code; SsoLogin: the ticket
        ReplyFn completion;
        AsyContext* context = nullptr;
    };
    ~ScriptedConfigCtrl() override {
        for (auto* queue : {&general, &lang, &corp, &sso, &identify, &search, &authCode, &bind})
            for (Pending& p : *queue) delete p.context;
    }

    // Answers the oldest waiting request of that kind; false when none waits.
    bool AnswerGeneral(PropertyListReply reply) { return Answer(general, &reply); }
    bool AnswerLang(LangConfigReply reply) { return Answer(lang, &reply); }
    bool AnswerCorp(CorpDomainInfo reply) { return Answer(corp, &reply); }
    bool AnswerSso(SsoLoginReply reply) { return Answer(sso, &reply); }
    bool AnswerIdentify(UserIdentifyReply reply) { return Answer(identify, &reply); }
    bool AnswerSearch(UsernameSearchReply reply) { return Answer(search, &reply); }
    bool AnswerAuthCode(AuthCodeReply reply) { return Answer(authCode, &reply); }
    bool AnswerBind(int code) { return Answer(bind, &code); }

    std::deque<Pending> general, lang, corp, sso, identify, search, authCode, bind;
    std::vector<AuthCodeRequest> authCodes;
    std::vector<BindAuthKeyRequest> binds;
    std::map<CString, CString> systemProperties, generalConfig;

    CString GetSystemProperty(const CString& key) override { return ValueOf(systemProperties, key); }
    void RequestGeneralConfig(const std::vector<CString>& names, ReplyFn completion, AsyContext* context) override {
        general.push_back({names, CString(), CString(), completion, context});
    }
    CString GetGeneralConfig(const CString& key) override { return ValueOf(generalConfig, key); }
    void SearchUsername(const CString& key, ReplyFn completion, AsyContext* context) override {
        search.push_back({{}, CString(), key, completion, context});
    }
    void ApplyAuthCodeByAuthKey(const AuthCodeRequest& request, ReplyFn completion, AsyContext* context) override {
        authCodes.push_back(request);
        authCode.push_back({{}, CString(), request.authKey, completion, context});
    }
    void BindAuthKey(const BindAuthKeyRequest& request, ReplyFn completion, AsyContext* context) override {
        binds.push_back(request);
        bind.push_back({{}, CString(), request.authCode, completion, context});
    }
    void GetServerAddrConfig(const ServerAddrRequest&, ReplyFn, AsyContext* context) override { delete context; }
    void QueryInstallation(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void GetDomainByCorpCode(const CorpCodeRequest& request, ReplyFn completion, AsyContext* context) override {
        corp.push_back({{}, CString(), request.corpCode, completion, context});
    }
    void SsoLogin(const CString& ticket, ReplyFn completion, AsyContext* context) override {
        sso.push_back({{}, CString(), ticket, completion, context});
    }
    void GetLangConfig(const CString& userName, ReplyFn completion, AsyContext* context) override {
        lang.push_back({{}, userName, CString(), completion, context});
    }
    void IsForceBindMobile(ReplyFn, AsyContext* context) override { delete context; }
    void GetMainTabs(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void GetUserIdentify(ReplyFn completion, AsyContext* context) override {
        identify.push_back({{}, CString(), CString(), completion, context});
    }

private:
    static CString ValueOf(const std::map<CString, CString>& table, const CString& key) {
        auto it = table.find(key);
        return it == table.end() ? CString() : it->second;
    }
    static bool Answer(std::deque<Pending>& queue, void* reply) {
        if (queue.empty()) return false;
        Pending p = queue.front();
        queue.pop_front();
        if (p.completion) p.completion(p.context, reply);
        delete p.context;
        return true;
    }
};
