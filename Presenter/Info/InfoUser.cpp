/*
 * Shows one person's card and, for the signed-in user, lets them edit it. Fill builds the card
 * from cached data and sends it at once; the vCard asked from the server and the department paths
 * arrive later and refill or complete it. On the own card OnSelfMetas then sends a second,
 * editable version and keeps its metadata for later fills. Changing the mobile number is a chain
 * of steps joined by m_pendingMobile: check the password, check the number, request a code, bind.
 * Avatar changes patch a single picture, while other changes rebuild the card.
 */
#include "Presenter/Info/InfoUser.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITimer.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/UserSessionRecords.h"
#include "Module/Status/IStatusCtrl.h"
#include "Module/Status/UserPresence.h"
#include "Presenter/Base/CommonAvatar.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Info/IInfoView.h"
#include "Presenter/Info/InfoCardParts.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "common/Utility/VizHelper.h"
#include "platform/win32/Files.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Thread.h"
#include "platform/win32/gdi/Gdiplus.h"

namespace {

constexpr const char* kUserTag = "InfoUser";
constexpr const char16_t* kIdentifyKey = u"client.oauth.userIdentify";
constexpr const char16_t* kEmailBinding = u"{\"service\":\"ext.vcard\",\"actionKey\":\"bindEmail\"}";
// Width and height in pixels of the square picture made from the region the user chose.
constexpr int kAvatarSide = 600;
// Reply errors of the mobile change.
constexpr int kNoSuchUser = 612;
constexpr int kTooManyCodes = 602;
// The standard company lines, in the card's order: key, line type, the position flag.
struct StandardLine {
    const char16_t* key;
    int type;
    int position;
};
// Lines with equal order values stay in this order on the card, since AddCompanies sorts with a
// stable sort. A key added here also needs its own branch in StandardValue.
constexpr StandardLine kStandardLines[] = {
    {u"orgunit", InfoContactItem::kDepartment, 0}, {u"position", InfoContactItem::kText, 1},
    {u"telephone", InfoContactItem::kPhone, 0},    {u"extTelephone", InfoContactItem::kPhone, 0},
    {u"jobNumber", InfoContactItem::kText, 0},     {u"workEmail", InfoContactItem::kEmail, 0},
};

CString StandardValue(const VCard& card, const CString& key, const CString& tenementId) {
    if (key == u"orgunit") return CommonCall::GetVCardOrgUnit(card, tenementId);
    if (key == u"position") return CommonCall::GetVCardPosition(card, tenementId);
    if (key == u"telephone") return CommonCall::GetVCardTelephone(card, tenementId);
    if (key == u"extTelephone") return CommonCall::GetVCardExtTelephone(card, tenementId);
    if (key == u"jobNumber") return CommonCall::GetVCardJobNumber(card, tenementId);
    // There is no test for "workEmail": any key not matched above ends here, so a new key without
    // a branch would show the work e-mail address.
    return CommonCall::GetVCardWorkEmail(card, tenementId);
}

// The line type of a company attribute's category.
int CategoryType(const CString& category) {
    if (category == u"email") return InfoContactItem::kEmail;
    if (category == u"callNum" || category == u"callNumGSM" || category == u"callNumSIP") return InfoContactItem::kPhone;
    if (category == u"url") return InfoContactItem::kLink;
    // An empty or unknown category becomes a plain text line, which is shown but offers no call,
    // mail or link.
    return InfoContactItem::kText;
}

// Shown on the card: a value, and a show mode other than "hide"; masked on another person's card.
void SetValue(InfoContactItem& item, const CString& value, int mode, bool own) {
    // rawValue keeps the plain text because CompanyEdits fills the edit form from it. Only value
    // follows the show mode: a field with kMask is masked for another person's card and stays
    // readable on the own one.
    item.rawValue = value;
    item.value = mode == VCard::kMask && !own ? CommonCall::MaskText(value) : value;
}

int Editable(const VCard& card, const CString& key, const CString& tenementId) {
    // A hidden field counts as not editable even if its metadata allows editing. An empty tenement
    // id addresses the personal field, a company's id the field within that company.
    return card.GetShowMode(key, tenementId) != VCard::kHide && card.IsEditable(key, tenementId) ? 1 : 0;
}

CString Presence(const CString& id, IStatusCtrl* status) {
    // The code is a set of bits, so several can be set together and the order of the tests
    // decides: a user on both mobile and PC is shown as "MOBILE". The away state is looked at only
    // when neither bit is set, and a missing status module or record gives "NONE".
    const int code = CommonCall::GetUserPresence(id);
    if (code & CommonCall::kPresenceOnMobile) return u"MOBILE";
    if (code & CommonCall::kPresenceOnPc) return u"WIN";
    const UserPresence* presence = status ? status->GetStatus(id, false) : nullptr;
    if (presence && presence->IsPcAway()) return u"WINAWAY";
    return u"NONE";
}

// The mail task: only the address travels.
void MailTask(AsyContext* context) {
    // A context of another type, or none, makes the cast null and no mail is started.
    if (auto* mail = dynamic_cast<IdContext*>(context)) CommonCall::SendMailTo(mail->m_id);
}
void MailDone(AsyContext*) {}

// The editing flags of the own card from a vCard.
void SetEditingFlags(InfoPersonPart& p, const VCard& card) {
    // The empty tenement id in these calls selects the personal attributes; company fields get
    // their flags line by line in AddCompanies.
    p.nameEditable = Editable(card, u"name", CString());
    p.headLogoEditable = Editable(card, u"avatar", CString());
    p.genderEditable = Editable(card, u"gender", CString());
    p.englishNameEditable = Editable(card, u"englishName", CString());
    p.signEditable = Editable(card, u"signature", CString());
    p.mobileEditable = Editable(card, u"mobile", CString());
    p.emailEditable = Editable(card, u"email", CString());
    p.englishNameRequired = card.IsRequired(u"englishName", CString()) ? 1 : 0;
    p.signRequired = card.IsRequired(u"signature", CString()) ? 1 : 0;
}

// The own card's company fields for the edit form: the lines the user may change.
std::vector<CompanyEditInfo> CompanyEdits(const InfoCard& card) {
    // Expects a card built with editing on, because keys and the shown, editable and required
    // flags are set on the items only then. A field can be changed if it is both shown and
    // editable: shown 1 with editable 0 is passed on as false.
    std::vector<CompanyEditInfo> companies;
    for (const InfoCompanyBlock& block : card.person.companyBlocks) {
        CompanyEditInfo company{block.avatar.avatar.path, block.name, block.id, {}};
        for (const InfoContactItem& item : block.items)
            company.fields.push_back({item.label, item.key, item.rawValue, item.shown && item.editable, item.required});
        companies.push_back(std::move(company));
    }
    return companies;
}

}  // namespace

// Modules may be missing, so each pointer is tested where it is used. This object joins the live
// set last, and the destructor takes it out first.
InfoUser::InfoUser(IInfoView* view, const CString& personId) : m_view(view), m_personId(personId) {
    m_org = GetModule<IOrgCtrl>();
    m_avatars = GetModule<IAvatarCtrl>();
    m_session = GetModule<ICtrl_UserSession>();
    m_friends = GetModule<ICtrl_BFriend>();
    m_dispatch = GetModule<ITrdDispatch>();
    m_config = GetModule<IConfigCtrl>();
    m_status = GetModule<IStatusCtrl>();
    m_timer = GetModule<ITimer>();
    m_view->ReadySignal.Connect(this, &InfoUser::OnCreated);
    m_view->EventSignal.Connect(this, &InfoUser::OnEvent);
    if (m_org) {
        m_org->VCardChanged.Connect(this, &InfoUser::OnVCardChanged);
        m_org->OrgChanged.Connect(this, &InfoUser::OnOrgChanged);
    }
    if (m_avatars) m_avatars->AvatarChanged.Connect(this, &InfoUser::OnAvatarChanged);
    if (m_friends) m_friends->RecordsChanged.Connect(this, &InfoUser::OnFriendsChanged);
    if (m_status) m_status->StatusChanged.Connect(this, &InfoUser::OnPresence);
    LivePresenterSet::Add(this);
}

InfoUser::~InfoUser() {
    LivePresenterSet::Remove(this);
    // The timer is stopped before anything else is released, so that OnCloseTimer cannot be called
    // on a destroyed object. Each module is touched only while it is still loaded.
    if (m_closeTimer > 0 && InfoCardParts::IsLoaded(m_timer)) m_timer->KillTimer(m_closeTimer);
    if (InfoCardParts::IsLoaded(m_org)) {
        m_org->VCardChanged.Disconnect(this, &InfoUser::OnVCardChanged);
        m_org->OrgChanged.Disconnect(this, &InfoUser::OnOrgChanged);
    }
    if (InfoCardParts::IsLoaded(m_avatars))
        m_avatars->AvatarChanged.Disconnect(this, &InfoUser::OnAvatarChanged);
    if (InfoCardParts::IsLoaded(m_friends))
        m_friends->RecordsChanged.Disconnect(this, &InfoUser::OnFriendsChanged);
    if (InfoCardParts::IsLoaded(m_status))
        m_status->StatusChanged.Disconnect(this, &InfoUser::OnPresence);
    Detach();
}

void InfoUser::Detach() {
    if (!m_view) return;
    m_view->ReadySignal.Disconnect(this, &InfoUser::OnCreated);
    m_view->EventSignal.Disconnect(this, &InfoUser::OnEvent);
    m_view = nullptr;
}

void InfoUser::OnEvent(int code, void* argument) {
    if (!m_view) return;
    // The cast checks nothing, neither the type nor null. Each case tests the argument first and
    // calls this only for codes that carry a text.
    const auto text = [argument]() -> const CString* { return static_cast<const CString*>(argument); };
    switch (code) {
        case IInfoView::kPageLoaded: Fill(); break;
        case IInfoView::kCallNumber:
            if (argument) MainPresenter::CallNumber(m_personId, *text());
            break;
        case IInfoView::kWriteMail:
            if (argument) SendMail(*text());
            break;
        case IInfoView::kOpenUrl:
            if (argument) InfoCardParts::OpenLink(*text());
            break;
        case IInfoView::kHeadImageClicked:
            if (ImagePresenter* images = ImagePresenter::GetInstance()) images->OpenAvatar(m_personId);
            break;
        case IInfoView::kAddFriend: AskFriend(); break;
        case IInfoView::kDeleteFriend:
            if (m_friends) m_friends->DelFriends({m_personId});
            break;
        case IInfoView::kSendMessage:
            ChatPresenter::OpenChatSession(m_personId);
            // Closing waits for the timer because the view is still emitting the event that led
            // here.
            CloseSoon();
            break;
        case IInfoView::kCall:
            MainPresenter::CallNumber(m_personId, CommonCall::GetUserSipAccount(m_personId));
            CloseSoon();
            break;
        default: break;
    }
    // the own card's editing
    if (!m_view || !CommonCall::IsCurrentUser(m_personId)) return;
    // Reached only for the user's own id and with a view still attached; an action in the first
    // switch may have closed the window, which detaches this part. The editing steps below use
    // m_view without testing it again and depend on that check.
    switch (code) {
        case IInfoView::kCheckPassword:
            if (argument) CheckPassword(*text());
            break;
        case IInfoView::kChangeMobile:
            // the change-phone button brings no number: nothing starts from it
            if (argument) CheckNumber(*text());
            break;
        case IInfoView::kChangeEmail: OpenEmailBinding(); break;
        case IInfoView::kResendCode: AskCode(); break;
        case IInfoView::kCheckCode:
            if (argument) CheckCode(*text());
            break;
        case IInfoView::kSaveProfile:
            if (argument) SaveProfile(static_cast<const SelfEditRequest*>(argument)->texts);
            break;
        case IInfoView::kAvatarChosen:
            if (argument) {
                const auto& choice = *static_cast<const AvatarChoice*>(argument);
                SetAvatar(choice.imagePath, choice.x, choice.y, choice.width, choice.height);
            }
            break;
        case IInfoView::kSetMainTenement:
            // An empty company id is ignored, so the main company can be replaced here but not
            // cleared.
            if (argument && !text()->IsEmpty() && m_org) m_org->SetMainCorp(*text(), {}, nullptr);
            break;
        case IInfoView::kSaveCompanyInfo:
            if (argument) {
                const auto& triple = *static_cast<const InfoTextTriple*>(argument);
                // The page sends the attribute's key, the company id and the new value, in this
                // order.
                SaveCompanyAttr(triple.first, triple.second, triple.third);
            }
            break;
        default: break;
    }
}

// ---- the card

void InfoUser::Fill() {
    // Fill is reached from module signals as well as from the page, and those stay connected after
    // Detach until the destructor runs.
    if (!m_view) return;
    CommonCall::RequestUserPresence(m_personId);
    // Starts again with the person alone; AddCompanies appends the ids of the companies shown now,
    // so OnAvatarChanged does not react to companies from an earlier fill.
    m_watchedIds = {m_personId};
    InfoCard card;
    InfoPersonPart& p = card.person;
    p.name = CommonCall::GetUserName(m_personId);
    p.secondName = CommonCall::GetUserEnglishName(m_personId);
    p.sign = CommonCall::GetUserSignature(m_personId);
    // The cached card may be null. The second name and the sign then count as not hidden, the
    // client as not enabled, and the card kind as an ordinary person.
    const VCard* cached = m_org ? m_org->GetVCard(m_personId, false) : nullptr;
    p.showSecondName = !cached || cached->GetShowMode(u"englishName", CString()) != VCard::kHide;
    p.showSign = !cached || cached->GetShowMode(u"signature", CString()) != VCard::kHide;
    p.enableFriend = m_friends && m_friends->IsFriendEnabled();
    p.isFriend = m_friends && m_friends->IsFriend(m_personId);
    CommonAvatar::GetUserAvatar(m_personId, p.avatar.avatar);
    // SaveProfile falls back to the same 3 without a cached card, so both places must change
    // together or an untouched gender would look changed.
    p.gender = cached ? CommonCall::GetVCardGender(*cached) : 3;
    p.clientEnabled = cached && cached->IsClientEnabled() ? 1 : 0;
    p.onlineState = Presence(m_personId, m_status);
    const bool own = CommonCall::IsCurrentUser(m_personId);
    if (own) {
        card.kind = InfoCard::kSelf;
        p.number = CommonCall::GetUserMobile(m_personId);
        p.email = CommonCall::GetUserEmail(m_personId);
        const CString copy = CommonAvatar::HeadLogoCopyPath(m_personId);
        // The path is passed on only if the file is there; otherwise headLogoPath stays empty.
        if (PathFileExistsW(copy)) p.headLogoPath = copy;
    } else {
        card.kind = cached && cached->GetStatus() == u"delete" ? InfoCard::kDeletedPerson : InfoCard::kPerson;
    }
    // the server is asked once per opening; a changed card comes back through VCardChanged
    const VCard* vcard = cached;
    if (m_org && !m_vcardAsked) {
        // Set before the request, so that a fill triggered while the request is being made does
        // not ask again. Later fills work with the cached card alone.
        m_vcardAsked = true;
        vcard = m_org->GetVCard(m_personId, true);
    }
    if (vcard && card.kind != InfoCard::kDeletedPerson) {
        // The metadata kept from the last OnSelfMetas is preferred to that of the vCard at hand,
        // so a refill after the first reply keeps the editing flags found then. A deleted person
        // gets no contact or company lines at all.
        if (own) SetEditingFlags(card.person, m_selfMetas ? *m_selfMetas : *vcard);
        AddContactLines(card, *vcard, own, false);
        AddCompanies(card, *vcard, own, false);
    }
    m_view->InitInfo(card);
    // The requests go out after InitInfo, since their replies fill department lines that must
    // already be on the page.
    AskDepartments();
    // the own card again with what the user may edit
    if (own && vcard && m_org)
        m_org->GetSelfVCardMetas(PresenterCompletion(this, &InfoUser::OnSelfMetas),
                                 LivePresenterSet::Stamp(new AsyContext, this));
}

// Adds the personal mobile and e-mail lines. A line that is empty or hidden is left out even when
// editing, unlike the company lines, because these two have their own editing flags on the card.
void InfoUser::AddContactLines(InfoCard& card, const VCard& vcard, bool own, bool editing) {
    const struct {
        const char16_t* key;
        int type;
        CString value;
    } lines[] = {{u"mobile", InfoContactItem::kPhone, CommonCall::GetVCardMobile(vcard)},
                 {u"email", InfoContactItem::kEmail, CommonCall::GetVCardEmail(vcard)}};
    for (const auto& line : lines) {
        const int mode = vcard.GetShowMode(line.key, CString());
        if (line.value.IsEmpty() || mode == VCard::kHide) continue;
        InfoContactItem item;
        item.type = line.type;
        item.label = CommonCall::GetVCardFieldLabel(vcard, line.key, CString());
        // Editing counts like the own card here, so the masking applies only when another person's
        // card is shown.
        SetValue(item, line.value, mode, own || editing);
        if (editing) {
            item.key = line.key;
            item.editable = Editable(vcard, line.key, CString());
            item.required = vcard.IsRequired(line.key, CString()) ? 1 : 0;
        }
        card.person.contactItems.push_back(std::move(item));
    }
}

void InfoUser::AddCompanies(InfoCard& card, const VCard& vcard, bool own, bool editing) {
    std::vector<CString> tenements = vcard.GetTenementIds();
    // The blocks are built in the order of this list, so the main company's block comes first.
    CommonCall::MoveMainTenementIdFirst(tenements);
    for (const CString& tenementId : tenements) {
        if (own && m_org) {
            const TenementNode* tenement = m_org->FindTenement(tenementId);
            // Only the own card names a main company; for another person the field stays empty.
            if (tenement && tenement->MainTenement) card.person.mainTenement = tenementId;
        }
        InfoCompanyBlock block;
        block.name = CommonCall::GetVCardOrg(vcard, tenementId);
        CommonAvatar::GetCompanyAvatar(tenementId, block.avatar.avatar);
        block.id = tenementId;
        // Remembered so that a changed company picture can later be sent to its block without a
        // new fill.
        m_watchedIds.push_back(tenementId);
        bool askDepartment = false;
        const auto add = [&](const CString& key, int type, int position, const CString& label, const CString& value,
                             bool needsLabel) {
            const int mode = vcard.GetShowMode(key, tenementId);
            // A value, a mode other than hide and, for a company's own attribute, a label are all
            // needed. An attribute with the value "A" and no label is not shown: the plain card
            // drops it, while the editing card keeps it with shown 0.
            const bool shown = !value.IsEmpty() && (!needsLabel || !label.IsEmpty()) && mode != VCard::kHide;
            if (!shown && !editing) return;
            InfoContactItem item;
            item.type = type;
            item.order = vcard.GetOrder(key, tenementId);
            item.label = label;
            item.position = position;
            SetValue(item, value, mode, own || editing);
            if (editing) {
                item.key = key;
                item.shown = shown ? 1 : 0;
                item.editable = Editable(vcard, key, tenementId);
                // Read as metadata text: any value other than "true", a missing one included,
                // means not required.
                item.required = vcard.GetMeta(u"required", key, tenementId) == u"true" ? 1 : 0;
            }
            // A department line that is hidden or empty starts no request, as there would be no
            // visible line for the path.
            if (shown && type == InfoContactItem::kDepartment) askDepartment = true;
            block.items.push_back(std::move(item));
        };
        for (const StandardLine& line : kStandardLines)
            add(line.key, line.type, line.position, CommonCall::GetVCardFieldLabel(vcard, line.key, tenementId),
                StandardValue(vcard, line.key, tenementId), false);
        // the company's own attributes need a label too
        for (const VCardAttr& attr : vcard.GetTenementExtAttrs(tenementId))
            add(attr.key, CategoryType(vcard.GetMeta(u"category", attr.key, tenementId)), 0,
                CommonCall::GetVCardFieldLabel(vcard, attr.key, tenementId), attr.value, true);
        // The standard lines were added before the company's own attributes, and a stable sort
        // keeps that order among equals. Lines with the orders 2, 0, 2 become 0, 2, 2, with the
        // earlier of the two 2s still ahead.
        std::stable_sort(block.items.begin(), block.items.end(),
                         [](const InfoContactItem& a, const InfoContactItem& b) { return a.order < b.order; });
        // Only noted here; AskDepartments sends the requests once the card has gone to the page.
        if (askDepartment) m_departmentsToAsk.push_back(tenementId);
        card.person.companyBlocks.push_back(std::move(block));
    }
}

void InfoUser::AskDepartments() {
    // after the card went to the page: the paths fill its lines
    for (const CString& tenementId : std::exchange(m_departmentsToAsk, {}))
        if (m_org)
            m_org->GetFullDepartment(m_personId, tenementId, PresenterCompletion(this, &InfoUser::OnDepartment),
                                     LivePresenterSet::Stamp(new IdContext(nullptr, tenementId), this));
}

void InfoUser::OnDepartment(AsyContext* context, void* reply) {
    const auto* result = static_cast<const OrgTextsResult*>(reply);
    // A failed or late reply leaves the department line as the card first showed it.
    if (!m_view || !result || result->code != 0) return;
    // The names are joined in the order received, one per line: "Sales" and "North" give
    // "Sales\r\nNorth". An empty result is not sent, so it cannot blank the line. The context
    // holds the company id, which tells the page whose line to fill.
    CString path;
    for (const CString& name : result->texts) {
        if (!path.IsEmpty()) path += u"\r\n";
        path += name;
    }
    if (!path.IsEmpty()) m_view->UpdateFullDeptInfo(static_cast<IdContext*>(context)->m_id, path);
}

// ---- what keeps the card current

void InfoUser::OnVCardChanged(const VCard* oldCard, const VCard* newCard) {
    // When a card is removed the new one may be null, and the old one then tells whose it was.
    const VCard* card = newCard ? newCard : oldCard;
    if (card && card->Id == m_personId) Fill();
}

void InfoUser::OnOrgChanged(const OrgChangedArgs*) {
    // Organisation changes refill the own card only; it is the card that shows the main company,
    // which is read from the organisation tree.
    if (CommonCall::IsCurrentUser(m_personId)) Fill();
}

void InfoUser::OnAvatarChanged(const CString& id) {
    // Only the picture is replaced, so the rest of the page, such as an edit in progress, is not
    // rebuilt. The person is tested first because the watched ids contain the person as well as
    // the companies.
    if (!m_view) return;
    if (id == m_personId) {
        AvatarFields avatar;
        CommonAvatar::GetUserAvatar(m_personId, avatar);
        m_view->UpdatePersonalAvatar(avatar.path);
        return;
    }
    if (std::find(m_watchedIds.begin(), m_watchedIds.end(), id) == m_watchedIds.end()) return;
    AvatarFields logo;
    CommonAvatar::GetCompanyAvatar(id, logo);
    m_view->UpdateTenementAvatar(id, logo.path);
}

void InfoUser::OnFriendsChanged(int, const std::vector<BFrdRecord>* records) {
    // The decision rests on the record's state alone. Four states refill the card, others leave
    // it, and a null list changes nothing.
    if (!records) return;
    for (const BFrdRecord& record : *records)
        if (record.State == BFrdRecord::kDoAcceptApply || record.State == BFrdRecord::kAcceptApply ||
            record.State == BFrdRecord::kDoDelFriends || record.State == BFrdRecord::kDelFriend)
            Fill();
}

void InfoUser::OnPresence(const std::vector<CString>& ids) {
    for (const CString& id : ids)
        if (id == m_personId) Fill();
}

// ---- the person actions

void InfoUser::SendMail(const CString& address) {
    // The task receives a copy of the address and no pointer to this object, so the card may be
    // closed before it runs. Without a dispatcher no mail is started.
    if (!m_dispatch) return;
    m_dispatch->Dispatch(TaskDelegate(&MailTask), 1, new IdContext(nullptr, address), TaskDelegate(&MailDone), 2);
}

void InfoUser::AskFriend() {
    if (!m_friends) return;
    // The answer comes to OnFriendAsked. The card's friend state is not changed here; it follows
    // from the friend records when they change.
    m_friends->Apply({m_personId}, {}, PresenterCompletion(this, &InfoUser::OnFriendAsked),
                     LivePresenterSet::Stamp(new AsyContext, this));
}

void InfoUser::OnFriendAsked(AsyContext*, void* reply) {
    const auto* result = static_cast<const BFrdApplyResult*>(reply);
    // A request that failed shows no tip. When it succeeded, isDone chooses between the tip that
    // the friend was asked and the one that there is no such user.
    if (!m_view || !result || result->code != 0) return;
    m_view->ShowResultTips(result->isDone ? IInfoView::kTipFriendAsked : IInfoView::kTipNoSuchUser);
}

void InfoUser::CloseSoon() { InfoCardParts::Restart(m_timer, m_closeTimer, 1, this, &InfoUser::OnCloseTimer); }

void InfoUser::OnCloseTimer(AsyContext*, TimerTick*) {
    // The timer has fired and its id is no longer valid, so the destructor must not kill it.
    m_closeTimer = -1;
    if (m_view) m_view->CloseView();
}

// ---- the own card

void InfoUser::OnSelfMetas(AsyContext*, void* reply) {
    // Sends the own card a second time, now built from the reply and not from the cache, because
    // the reply's metadata says which fields may be edited. A failed reply leaves the card from
    // Fill on the page.
    const auto* result = static_cast<const SelfVCardMetasResult*>(reply);
    if (!m_view || !result || result->code != 0 || !result->card) return;
    const VCard& vcard = *result->card;
    InfoCard card;
    card.kind = InfoCard::kSelf;
    InfoPersonPart& p = card.person;
    p.name = CommonCall::GetVCardName(vcard);
    p.secondName = vcard.GetAttr(u"englishName");
    p.sign = vcard.GetAttr(u"signature");
    p.showSecondName = vcard.GetShowMode(u"englishName", CString()) != VCard::kHide;
    p.showSign = vcard.GetShowMode(u"signature", CString()) != VCard::kHide;
    p.enableFriend = m_friends && m_friends->IsFriendEnabled();
    p.isFriend = m_friends && m_friends->IsFriend(m_personId);
    CommonAvatar::GetUserAvatar(m_personId, p.avatar.avatar);
    p.onlineState = Presence(m_personId, m_status);
    const CString copy = CommonAvatar::HeadLogoCopyPath(m_personId);
    if (PathFileExistsW(copy)) p.headLogoPath = copy;
    p.number = CommonCall::GetVCardMobile(vcard);
    p.email = CommonCall::GetVCardEmail(vcard);
    p.gender = CommonCall::GetVCardGender(vcard);
    p.clientEnabled = vcard.IsClientEnabled() ? 1 : 0;
    SetEditingFlags(p, vcard);
    if (!m_selfMetas) m_selfMetas = std::make_unique<VCard>();
    // Only the metadata is kept, not the values: Fill takes the values from the current vCard and
    // just the editing flags from here.
    m_selfMetas->Metas() = vcard.Metas();
    // Reset before AddCompanies appends to it again; otherwise the company ids from the preceding
    // fill would be listed twice.
    m_watchedIds = {m_personId};
    // With both flags true nothing is masked, and the company lines that are hidden or empty are
    // kept so that the edit form can list them.
    AddContactLines(card, vcard, true, true);
    AddCompanies(card, vcard, true, true);
    m_view->InitInfo(card);
    // Built from the same card that was just sent, so the form's blocks and fields match those on
    // the page in content and order.
    m_view->InitCompanyEditInfo(CompanyEdits(card));
    AskDepartments();
}

// Writes the changed personal fields one by one. Only the texts 1 to 4 are read: name, English
// name, signature and gender. The parameter is really a pointer, so the size 7 is not enforced and
// the caller must supply the whole array.
void InfoUser::SaveProfile(const CString texts[7]) {
    if (!m_org) return;
    const VCard* cached = m_org->GetVCard(m_personId, false);
    CString gender;
    // The page sends the gender as text, so the current number is formatted as decimal text to be
    // comparable.
    gender.Format(u"%d", cached ? CommonCall::GetVCardGender(*cached) : 3);
    // Unchanged fields are not sent. An empty name or gender is skipped, while an empty English
    // name or signature is written and clears the old one: with the signature "Hi" stored and an
    // empty text from the page, write is true and the value is empty.
    const struct {
        const char16_t* key;
        const CString& value;
        bool write;
    } fields[] = {
        {u"name", texts[1], !texts[1].IsEmpty() && texts[1] != CommonCall::GetUserName(m_personId)},
        {u"englishName", texts[2], texts[2] != CommonCall::GetUserEnglishName(m_personId)},
        {u"signature", texts[3], texts[3] != CommonCall::GetUserSignature(m_personId)},
        // the page leaves the gender empty when it offers none to choose: not a value to write
        {u"gender", texts[4], !texts[4].IsEmpty() && texts[4] != gender},
    };
    for (const auto& field : fields) {
        if (!field.write) continue;
        // Copied because RemoveControlChars changes its argument and the field refers to the
        // page's own text. The comparison above was made with the text before cleaning.
        CString value = field.value;
        CommonCall::RemoveControlChars(value);
        m_org->SetSelfVCardAttr(field.key, CString(), value, {}, nullptr);
    }
}

void InfoUser::SaveCompanyAttr(const CString& key, const CString& tenementId, const CString& value) {
    if (!m_org) return;
    // There is no comparison with the stored value: each save from the page sends one write, and
    // an empty value is sent too.
    CString clean = value;
    CommonCall::RemoveControlChars(clean);
    m_org->SetSelfVCardAttr(key, tenementId, clean, {}, nullptr);
}

// Cuts the given region out of the picture and scales it to the fixed square. A region of 300 by
// 300 is enlarged twofold; one of 1200 by 600 is halved in width only, so a region that is not
// square comes out distorted. False means that the target must not be used.
bool InfoUser::CutHeadLogoImage(const CString& imagePath, const CString& target, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    Gdiplus::Bitmap picture(imagePath);
    // GDI+ reports a file it cannot read through the status and throws nothing, so this must be
    // checked before drawing.
    if (picture.GetLastStatus() != Gdiplus::Ok || picture.GetWidth() == 0) {
        KLOG_WARN(kUserTag, u"the chosen picture could not be loaded");
        return false;
    }
    Gdiplus::Bitmap avatar(kAvatarSide, kAvatarSide, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&avatar);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    if (graphics.DrawImage(&picture, Gdiplus::Rect{0, 0, kAvatarSide, kAvatarSide}, x, y, width, height) !=
        Gdiplus::Ok) {
        KLOG_WARN(kUserTag, u"the chosen region of the picture could not be drawn");
        return false;
    }
    CLSID png;
    // A negative index means that no PNG encoder was found, and png would then hold no usable id.
    if (ImageHelper::GetEncoderClsid(u"image/png", &png) < 0) {
        KLOG_ERROR(kUserTag, u"get clsid failed.err:%d", static_cast<int>(GetLastError()));
        return false;
    }
    // The encoder decides the file format, not the extension of the target's name.
    return avatar.Save(target, &png) == Gdiplus::Ok;
}

void InfoUser::SetAvatar(const CString& imagePath, int x, int y, int width, int height) {
    if (!m_org) return;
    const CString folder = GetUserFolders().userFolder + u"temp/HeadLogo/";
    // Creates missing parent folders as well. The result is not read because the folder usually
    // exists already; a real failure shows up when the picture cannot be saved.
    SHCreateDirectoryExW(nullptr, folder, nullptr);
    const CString target = folder + u"TempLogo.jpg";
    // The file name is the same each time, so the old file is removed first; otherwise the check
    // for an existing file could pass on a picture from an earlier change.
    DeleteFileW(target);
    if (!CutHeadLogoImage(imagePath, target, x, y, width, height) || !PathFileExistsW(target)) return;
    m_org->SetSelfVCardAttr(u"avatar", CString(), target, {}, nullptr);
}

CString InfoUser::EmailBindingUrl(const CString& token) {
    CString url = CommonCall::BuildPagesUrl(kEmailBinding, token);
    CommonCall::SetUrlLanguage(url);
    return url;
}

void InfoUser::OpenEmailBinding() {
    // Uses m_view without a test, relying on OnEvent having checked it just before. Offline the
    // user gets a tip and no request is made.
    if (!m_session || !m_session->IsConnected()) {
        m_view->ShowResultTips(IInfoView::kTipNetworkError);
        return;
    }
    // The handler is passed without an object or context and uses no member, so the page still
    // opens if the card is closed before the token arrives.
    m_session->GetSystemProperty({kIdentifyKey}, CString(), CString(), CString(), ICtrl_UserSession::ReplyFn(&InfoUser::OnUserIdentify),
                                 nullptr);
}

void InfoUser::OnUserIdentify(AsyContext*, void* reply) {
    const auto* answer = static_cast<const SystemPropertyReply*>(reply);
    // Checked before front() is used: an empty reply, or one for another key, opens no page.
    if (!answer || answer->properties.empty() || answer->properties.front().first != kIdentifyKey) return;
    // the address carries the token: it is not logged
    KLOG_INFO(kUserTag, u"on got token, opening the e-mail binding");
    BrowserInfo page;
    // A fixed key, unlike the history page's key per account: there is one binding page, for the
    // signed-in user.
    page.key = u"CHANGE_EMAIL";
    page.url = EmailBindingUrl(answer->properties.front().second);
    BrowserPresenter::OpenBrowserPage(page);
}

// First step of the mobile change. The comparison is local and needs no server. The page gets 1
// for an empty password, 2 for a wrong one and 0 for the right one, the last together with the
// current mobile number.
void InfoUser::CheckPassword(const CString& password) {
    // the password is compared, never logged
    if (password.IsEmpty()) m_view->ShowStep1Result(1, CString());
    else if (password != GetUserFolders().password) m_view->ShowStep1Result(2, CString());
    else m_view->ShowStep1Result(0, CommonCall::GetMyMobile());
}

// Second step. The local tests run from cheap to specific and each ends with its own result: 1 for
// an empty number, 2 for one that is not a mobile number, 3 for the number already in use by this
// user. Only then is the server asked, and OnNumberSearched answers with 0 or 4.
void InfoUser::CheckNumber(const CString& number) {
    if (number.IsEmpty()) {
        m_view->ShowStep2Result(1, number);
        return;
    }
    if (!Utility::IsMobileNumber(number)) {
        m_view->ShowStep2Result(2, number);
        return;
    }
    if (number == CommonCall::GetMyMobile()) {
        m_view->ShowStep2Result(3, number);
        return;
    }
    // Stored only after the local checks passed, because the code request and the binding use this
    // number and not a text from the page.
    m_pendingMobile = number;
    if (m_config)
        m_config->SearchUsername(number, PresenterCompletion(this, &InfoUser::OnNumberSearched),
                                 LivePresenterSet::Stamp(new AsyContext, this));
}

void InfoUser::OnNumberSearched(AsyContext*, void* reply) {
    const auto* result = static_cast<const UsernameSearchReply*>(reply);
    if (!m_view) return;
    // Here the failing search is the good case: code not 0 with error 612 means that nobody has
    // the number, so the page gets 0 and a code is requested at once. A successful search, another
    // error or a null reply all give 4.
    if (result && result->code != 0 && result->errorCode == kNoSuchUser) {
        m_view->ShowStep2Result(0, m_pendingMobile);
        AskCode();
        return;
    }
    m_view->ShowStep2Result(4, m_pendingMobile);
}

void InfoUser::AskCode() {
    // Serves both the first request and the resend button. The number is the pending one, so a
    // resend goes to the number that was checked.
    if (!m_config) return;
    const AuthCodeRequest request{VizHelper::JidUser(GetUserFolders().bareJid), m_pendingMobile, u"bindMobile", u"byPhone",
                                  u"text"};
    m_config->ApplyAuthCodeByAuthKey(request, PresenterCompletion(this, &InfoUser::OnCodeAsked),
                                     LivePresenterSet::Stamp(new AsyContext, this));
}

void InfoUser::OnCodeAsked(AsyContext*, void* reply) {
    const auto* result = static_cast<const AuthCodeReply*>(reply);
    // Only the refusal for too many codes is shown. A success or another error brings no message,
    // and the page stays at entering the code.
    if (m_view && result && result->code != 0 && result->errorCode == kTooManyCodes) m_view->ShowSendCodeResult(1);
}

void InfoUser::CheckCode(const CString& code) {
    // Last step: binds m_pendingMobile with the code the user typed. The number must be the one
    // the code was requested for, which holds as long as CheckNumber has not accepted another in
    // between.
    if (!m_config) return;
    // the code goes to the server only, never to the log
    m_config->BindAuthKey({m_pendingMobile, CString(), code}, PresenterCompletion(this, &InfoUser::OnCodeChecked),
                          LivePresenterSet::Stamp(new AsyContext, this));
}

void InfoUser::OnCodeChecked(AsyContext*, void* reply) {
    const auto* code = static_cast<const int*>(reply);
    // A null reply counts as a failure: the page gets 0 only for a reply of 0, and 2 otherwise.
    // The 1 on this same call comes from OnCodeAsked, so the three values share one meaning on the
    // page.
    if (m_view) m_view->ShowSendCodeResult(code && *code == 0 ? 0 : 2);
}
