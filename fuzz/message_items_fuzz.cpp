// The display conversions of stored messages: every input is read by the message codec (as stored
// message JSON, and as a received stanza through the envelope and the rich dialect), and each message it
// gives is turned into a chat item, the three list entries, the history's pictures and files and a
// my-files entry, with mentions tested. Besides crashes and reads past a text it stops when a refused
// multi-select entry was written to, or a conversion gives more display items than its message can
// account for (one per content item, the runs of a text, the articles of the first news group).
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Module/Component/ImEnvelope.h"
#include "Module/Component/ImJsonParser.h"
#include "Module/Component/ImXqRichParser.h"
#include "Module/Emoticon/testing/InMemoryEmoticons.h"
#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/FileEntries.h"
#include "Presenter/Base/MessageItems.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Fixture {
    Fixture() {
        TiXmlBase::SetCondenseWhiteSpace(false);
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<ICtrl_Im, RecordingImFilesCtrl>();
        RegisterModuleOf<IEmoticonCtrl, InMemoryEmoticons>();
        CurrentUserInfo& user = GetUserFolders();
        user.jid = FullJid(u"me@kx.test", u"kx");
        user.bareJid = u"me@kx.test";
        user.domain = u"kx.test";
        // a transfer record for the ids fuzzers find first, one of them without its size
        RecordingImFilesCtrl* im = ModuleSingleton<RecordingImFilesCtrl>::Get();
        im->files[u"1"].State = 3;
        im->files[u"1"].TransferSize = 5;
        im->files[u"a"].State = 4;
        im->files[u"a"].Result = 3;
        im->readDetails[u"1"] = -1;
    }
    ImXqRichParser rich;
};

// What a message can account for in display items.
std::size_t Bound(const ImMsg& msg) {
    std::size_t bound = 0;
    for (const ImItem& item : msg.CItems) bound += 2 * static_cast<std::size_t>(item.GetText().GetLength()) + 1;
    if (!msg.NewsItems.empty()) bound += msg.NewsItems.front().Items.size();
    return bound + 1;
}

void Convert(const ImMsg& msg) {
    const std::size_t bound = Bound(msg);
    ChatItem chat;
    Check(CommonCall::ImToChatItem(msg, chat) == 1);
    Check(chat.items.size() <= bound && chat.formatItems.size() <= msg.SItems.size());
    HistoryItem history;
    Check(CommonCall::ImToHistoryItem(msg, history) == 1);
    Check(history.items.size() <= bound);
    ManagerItem manager;
    Check(CommonCall::ImToManagerItem(msg, manager) == 1);
    Check(manager.items.size() <= bound);
    SelectItem select;
    if (!CommonCall::ImToSelectItem(msg, select)) Check(select.msgId.IsEmpty() && select.items.empty());
    std::vector<HistoryImageRecord> images;
    CommonCall::ImToHistoryImageItems(msg, images);
    Check(images.size() <= msg.CItems.size());
    HistoryFileItem file;
    CommonCall::ImToHistoryFileItem(msg, file);
    MyFileItem entry;
    if (CommonCall::ImToFileEntry(msg, entry)) CommonCall::FillFileItemProgress(entry);
    (void)CommonCall::HasAtMeIm({msg});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (size > 16384) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    ImMsg stored;
    if (ImJsonParser::Parse(stored, StringHelper::Utf8ToCString(text.c_str()))) {
        Convert(stored);
        stored.MsgType = ImMsg::kMsgRecalled;
        Convert(stored);
    }

    if (!XmlHelper::WithinLimits(text)) return 0;
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlElement* message = doc.RootElement();
    if (!message) return 0;
    StanzaHead head;
    VizHelper::ParseStanzaHead(message, head);
    ImMsg received;
    if (!ImEnvelope::Parse(head, message, received)) return 0;
    if (fixture.rich.Parse(received, message)) Convert(received);
    return 0;
}
