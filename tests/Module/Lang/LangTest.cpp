// Language packs over the doubles: lang.db on an encrypted file, the pack files and archives as the
// reader sees them, and the controller's check against the scripted configuration controller and the
// recording file controller: only changed packs come down, a pack applied is not fetched again, unsafe
// file ids are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Module/File/testing/RecordingFileCtrl.h"
#include "Module/Lang/LangCtrl.h"
#include "Module/Lang/LangStorage.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/TaskSession.h"
#include "archive/ArchiveHelper.h"
#include "base/FileHelper.h"
#include "tests/server/TarGz.h"
#include "tests/support/Completions.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using Strings = std::vector<std::string>;

// "id tag=text tag=text" per entry, in id order.
Strings Entries(const std::map<CString, LangEntry>& parsed) {
    Strings out;
    for (const auto& [id, entry] : parsed) {
        std::string line = U(entry.Id);
        for (const auto& [tag, text] : entry.Langs) line += " " + U(tag) + "=" + U(text);
        out.push_back(line);
    }
    return out;
}

class LangTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ArchiveHelper::Load(ArchiveHelper::kDefaultLibraryPath)) << "p7zip-full is not installed";
        RegisterModuleOf<ICtrl_UserSession, TaskSession>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<IFileCtrl, RecordingFileCtrl>();
        RegisterModuleOf<ILangCtrl, LangCtrl>();
        RegisterModuleOf<ILangStorage, LangStorage>();
        env.Load<AppEnvironment::Threads::Manual>();
        GetUserFolders().bareJid = u"me@kx.test";
        session = ModuleSingleton<TaskSession>::s_instance;
        config = ModuleSingleton<ScriptedConfigCtrl>::s_instance;
        files = ModuleSingleton<RecordingFileCtrl>::s_instance;
        store = ModuleSingleton<LangStorage>::s_instance;
        ctrl = ModuleSingleton<LangCtrl>::s_instance;
        ctrl->TextsUpdatedSignal.Connect(this, &LangTest::OnUpdated);
        ASSERT_EQ(store->Open(), 1);
        Run();
    }
    void TearDown() override {
        ModuleRegistry::Instance().ShutdownAll();
        ArchiveHelper::Free();
    }
    void Run() { env.app.Dispatcher().RunUntilIdle(); }
    void OnUpdated() { ++updates; }

    std::string Archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string path = U(FileHelper::GetTempDir()) + name + ".tar.gz";
        std::ofstream(path, std::ios::binary) << kxtest::TarGz(files);
        return path;
    }
    // Runs a check whose server answer lists these packs ({id, version, fileId, url}).
    void Check(const std::vector<LangPack>& packs) {
        session->RunLevel(3, false);
        LangConfigReply reply;
        reply.code = 0;
        reply.packs = packs;
        ASSERT_TRUE(config->AnswerLang(reply));
        Run();
    }
    // Ends every waiting download with the pack files of its file id (from `contents`), or fails it.
    void EndDownloads(const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& contents) {
        for (const auto& call : files->CallsOf("receive")) {
            const std::string path = U(call.send.Path);
            const std::string fileId = std::filesystem::path(path).filename().string();
            auto it = contents.find(fileId.substr(0, fileId.size() - 7));
            if (it != contents.end()) std::ofstream(path, std::ios::binary) << kxtest::TarGz(it->second);
            files->Finish(call.id, it != contents.end());
        }
        files->ClearCalls();
        Run();
    }
    std::string Text(const char16_t* id, const char16_t* lang) {
        const LangEntry* entry = ctrl->GetText(id);
        if (!entry) return "(none)";
        auto it = entry->Langs.find(lang);
        return it == entry->Langs.end() ? "(no text)" : U(it->second);
    }
    Strings Stored() {
        Completions<ILangStorage::LangsResult> got;
        store->GetLangs(got.TypedFn(), nullptr);
        Run();
        std::map<CString, LangEntry> rows;
        for (const auto& row : got.Last().rows) rows[row.Id] = row;
        return Entries(rows);
    }

    StoreEnvironment env;
    TaskSession* session = nullptr;
    ScriptedConfigCtrl* config = nullptr;
    RecordingFileCtrl* files = nullptr;
    LangStorage* store = nullptr;
    LangCtrl* ctrl = nullptr;
    int updates = 0;
};

TEST_F(LangTest, PackFilesMapTextIdsToTheirTextsPerLanguage) {
    std::map<CString, LangEntry> parsed;
    ASSERT_TRUE(LangCtrl::ParsePackFile(
        W(R"({"version":3,"zh-CN":{"a":"x"},"en-US":{"a":"y","b":"z","n":5},"de-DE":"not an object"})"), parsed));
    EXPECT_EQ(Entries(parsed), (Strings{"a en-US=y zh-CN=x", "b en-US=z"}));
    EXPECT_FALSE(LangCtrl::ParsePackFile(u"[1]", parsed));
    EXPECT_FALSE(LangCtrl::ParsePackFile(u"{\"en-US\":", parsed));

    // Several files: the later one wins for a text it repeats; a file that does not parse ends the
    // reading, and a pack whose first file does not parse is not applied.
    std::map<CString, LangEntry> pack;
    EXPECT_TRUE(LangCtrl::ParseArchive(
        W(Archive("two", {{"1.json", R"({"en-US":{"a":"first"}})"}, {"2.json", R"({"en-US":{"a":"second"}})"},
                          {"3.json", "broken"}, {"4.json", R"({"en-US":{"c":"never"}})"}})),
        pack));
    EXPECT_EQ(Entries(pack), Strings{"a en-US=second"});
    std::map<CString, LangEntry> none;
    EXPECT_FALSE(LangCtrl::ParseArchive(W(Archive("bad", {{"1.json", "broken"}, {"2.json", R"({"en-US":{"a":"b"}})"}})), none));
    const std::string garbage = U(FileHelper::GetTempDir()) + "garbage.tar.gz";
    std::ofstream(garbage) << "no archive";
    EXPECT_FALSE(LangCtrl::ParseArchive(W(garbage), none));
    EXPECT_FALSE(std::filesystem::exists(garbage));
    // Only plain files at the top level are read: a pack with none applies nothing, successfully.
    EXPECT_TRUE(LangCtrl::ParseArchive(W(Archive("nested", {{"sub/1.json", R"({"en-US":{"a":"b"}})"}})), none));
    EXPECT_TRUE(none.empty());

    // The stored form.
    EXPECT_EQ(U(LangStorage::LangsToJson({{u"zh-CN", u"\u4F60\""}, {u"en-US", u"y"}})),
              U(u"{\"en-US\":\"y\",\"zh-CN\":\"\u4F60\\\"\"}"));
    EXPECT_TRUE(LangStorage::LangsFromJson(u"not json").empty());
    EXPECT_EQ(LangStorage::LangsFromJson(u"{\"a\":\"1\",\"a\":\"2\"}").at(u"a"), u"2");
}

TEST_F(LangTest, OnlyChangedPacksComeDownAndAnAppliedPackIsNotFetchedAgain) {
    store->SetVersions({{u"org", u"1"}}, {}, nullptr);
    store->SetLangs({{u"old", {{u"en-US", u"Old"}}}}, {}, nullptr);
    session->RunLevel(2);
    Run();
    EXPECT_EQ(Text(u"old", u"en-US"), "Old");

    Check({{u"org", u"1", u"org-1", u"https://f/org-1"},
           {u"menu", u"7", u"menu-7", u"https://f/menu-7"},
           {u"chat", u"2", u"chat-2", u"https://f/chat-2"},
           {u"evil", u"1", u"../evil", u"https://f/e"},
           {u"abs", u"1", u"/tmp/abs", u"https://f/a"},
           {u"sep", u"1", u"a/b", u"https://f/s"}});
    ASSERT_EQ(config->lang.size(), 0u);
    const auto calls = files->CallsOf("receive");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].send.Type, FileInfo::kPlainHttp);
    EXPECT_TRUE(calls[0].send.Transient);
    EXPECT_EQ(U(calls[0].send.Url), "https://f/menu-7");
    EXPECT_EQ(U(calls[1].send.Url), "https://f/chat-2");
    EXPECT_NE(ctrl->TimerId(), 0);
    EndDownloads({{"menu-7", {{"m.json", R"({"version":7,"en-US":{"m1":"Menu"},"zh-CN":{"m1":"M"}})"}}}});
    EXPECT_EQ(updates, 1);  // once, after the last pack (the failed one counts too)
    EXPECT_EQ(Text(u"m1", u"zh-CN"), "M");
    EXPECT_EQ(Stored(), (Strings{"m1 en-US=Menu zh-CN=M", "old en-US=Old"}));
    EXPECT_EQ(U(ctrl->Versions().at(u"menu").Version), "7");

    // The next check fetches only the pack that failed; the one applied is known now.
    Check({{u"org", u"1", u"org-1", u"https://f/org-1"},
           {u"menu", u"7", u"menu-7", u"https://f/menu-7"},
           {u"chat", u"2", u"chat-2", u"https://f/chat-2"}});
    ASSERT_EQ(files->CallsOf("receive").size(), 1u);
    EXPECT_EQ(U(files->CallsOf("receive")[0].send.Url), "https://f/chat-2");
    EndDownloads({{"chat-2", {{"c.json", R"({"en-US":{"c1":"Chat"}})"}}}});
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(Text(u"c1", u"en-US"), "Chat");

    // Nothing changed: nothing comes down and nothing is announced.
    Check({{u"menu", u"7", u"menu-7", u"https://f/menu-7"}, {u"chat", u"2", u"chat-2", u"https://f/chat-2"}});
    EXPECT_TRUE(files->CallsOf("receive").empty());
    EXPECT_EQ(updates, 2);

    // The next login reads the versions back: still nothing to fetch.
    session->SignOut();
    EXPECT_EQ(ctrl->GetText(u"m1"), nullptr);
    EXPECT_EQ(ctrl->TimerId(), 0);
    session->RunLevel(2);
    Run();
    EXPECT_EQ(Text(u"c1", u"en-US"), "Chat");
    Check({{u"menu", u"7", u"menu-7", u"https://f/menu-7"}, {u"chat", u"2", u"chat-2", u"https://f/chat-2"}});
    EXPECT_TRUE(files->CallsOf("receive").empty());

    // A lost connection stops the check timer.
    session->Drop();
    EXPECT_EQ(ctrl->TimerId(), 0);
}

}  // namespace
