#pragma once
// The presenter helpers over the doubles of the controllers they read: the application with its
// settings files and session records (signed in as me@kx.test), an in-memory directory, language
// packs, personal contacts, chat rooms, presences, public accounts, applications and avatars; the user
// interface with its translator when a test asks for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/UIApplication.h"
#include "tests/Presenter/Base/HelperModules.h"
#include "tests/support/AppEnvironment.h"
#include "tests/support/Text.h"

class CommonCallFixture : public ::testing::Test {
protected:
    static constexpr const char16_t* kMe = u"me@kx.test";

    void SetUp() override {
        RegisterHelperModules();
        env.LoadModules<AppEnvironment::Threads::None>();
        GetUserFolders().bareJid = kMe;
        GetUserFolders().domain = u"kx.test";  // as the session sets both at sign-in
    }
    // The settings, the session records and the in-memory controllers, in table order.
    static void RegisterHelperModules() { kxtest::RegisterHelperModules(); }
    void TearDown() override { StopUi(); }

    // "AppInfo.Language" of the public settings ("" for none).
    void SetLanguage(const std::string& setting) {
        env.WritePublicConfig(setting.empty() ? std::string() : "[AppInfo]\r\nLanguage=" + setting + "\r\n");
    }
    // The user interface in that language, with its translator.
    void StartUi(const std::string& setting) {
        SetLanguage(setting);
        StopUi();
        UIApplication::GetInstance()->Init();
    }
    void StopUi() {
        if (UIApplication::Exists()) {
            UIApplication::GetInstance()->Uninit();
            UIApplication::DestroyInstance();
        }
    }

    InMemoryOrgCtrl& Org() { return *ModuleSingleton<InMemoryOrgCtrl>::s_instance; }
    InMemoryLangCtrl& Langs() { return *ModuleSingleton<InMemoryLangCtrl>::s_instance; }
    InMemoryLocalContacts& Contacts() { return *ModuleSingleton<InMemoryLocalContacts>::s_instance; }
    InMemoryGroupCtrl& Groups() { return *ModuleSingleton<InMemoryGroupCtrl>::s_instance; }
    InMemoryStatusCtrl& Status() { return *ModuleSingleton<InMemoryStatusCtrl>::s_instance; }
    RecordingAvatarCtrl& Avatars() { return *ModuleSingleton<RecordingAvatarCtrl>::s_instance; }
    InMemoryPublicAccounts& PublicAccounts() { return *ModuleSingleton<InMemoryPublicAccounts>::s_instance; }
    InMemoryApplications& Applications() { return *ModuleSingleton<InMemoryApplications>::s_instance; }

    // A card of `id` with attributes {key, qualifier, value}, added to the directory.
    VCard& Card(const CString& id, const std::vector<VCardAttr>& attrs, const std::vector<VCardMeta>& metas = {}) {
        VCard card;
        card.Id = id;
        for (const VCardAttr& a : attrs) card.AddAttr(a.key, a.qualifier, a.value);
        for (const VCardMeta& m : metas) card.Metas().push_back(m);
        return Org().AddVCard(std::move(card));
    }
    // The meta showMode of a field.
    static VCardMeta ShowMode(const CString& key, const CString& tenementId, const CString& mode) {
        return VCardMeta{u"showMode", tenementId, key, mode};
    }

    AppEnvironment env;
};
