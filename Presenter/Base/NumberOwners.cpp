/*
 * Resolves a telephone number to its owner through a chain of up to two asynchronous directory
 * requests. FindNumberOwner starts the exact search, OnSearched takes a hit or tries the public
 * accounts, and OnKeyLookedUp turns the last answer into the outcome. The callback and the
 * presenter's stamp travel in an OwnerContext, and both reply handlers check that stamp before
 * they do anything else.
 */
#include "Presenter/Base/NumberOwners.h"

#include "Module/Org/IOrgCtrl.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/Companies.h"
#include "Presenter/Base/LivePresenterSet.h"

namespace CommonCall {

namespace {

struct OwnerContext : AsyContext {
    CString number;
    bool withPublicAccounts = false;
    NumberOwnerFn done;
};

// The second request gets a context of its own. `done` is moved over, so the old context must not
// call it after this.
OwnerContext* Next(AsyContext* context) {
    auto* from = static_cast<OwnerContext*>(context);
    auto* next = new OwnerContext;
    next->number = from->number;
    next->withPublicAccounts = from->withPublicAccounts;
    next->done = std::move(from->done);
    next->m_user = from->m_user;  // the same presenter's stamp
    return next;
}

void OnKeyLookedUp(AsyContext* context, void* reply) {
    if (!LivePresenterSet::MayComplete(context)) return;
    const auto* result = static_cast<const VCardByKeyResult*>(reply);
    NumberOwner owner;
    // An answer with code 0 and no entries keeps keyAnswered true with source kNone, meaning
    // nobody was found; a null reply or another code makes it false.
    owner.keyAnswered = result && result->code == 0;
    if (owner.keyAnswered && !result->entries.empty()) {
        owner.source = NumberOwner::kKeyCard;
        owner.card = &result->entries.front().card;
        owner.userId = owner.card->Id;
    }
    static_cast<OwnerContext*>(context)->done(owner);
}

void OnSearched(AsyContext* context, void* reply) {
    if (!LivePresenterSet::MayComplete(context)) return;
    auto* asked = static_cast<OwnerContext*>(context);
    const auto* result = static_cast<const OrgVCardsResult*>(reply);
    NumberOwner owner;
    // A failed search is treated like an empty one: the chain moves on instead of reporting the
    // error.
    if (result && result->code == 0 && !result->vcards.empty() && result->vcards.front()) {
        owner.source = NumberOwner::kCard;
        owner.card = result->vcards.front();
        owner.userId = owner.card->Id;
        return asked->done(owner);
    }
    if (asked->withPublicAccounts) {
        owner.userId = FindPublicAccountByCallNum(asked->number);
        if (!owner.userId.IsEmpty()) {
            owner.source = NumberOwner::kPublicAccount;
            return asked->done(owner);
        }
    }
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    if (!org) return asked->done(owner);
    org->GetVCardByKey(asked->number, &OnKeyLookedUp, Next(context));
}

}  // namespace

void FindNumberOwner(const CString& number, bool withPublicAccounts, const void* presenter, NumberOwnerFn done) {
    IOrgCtrl* org = GetModule<IOrgCtrl>();
    if (!org) return done(NumberOwner());
    VCardSearchRequest request;
    request.Text = number;
    request.IsFuzzy = false;
    request.Columns = VCardSearchRequest::kSipAccount | VCardSearchRequest::kMobile;
    request.Limit = 1;
    auto* context = new OwnerContext;
    context->number = number;
    context->withPublicAccounts = withPublicAccounts;
    context->done = std::move(done);
    org->SearchVCard(request, &OnSearched, LivePresenterSet::Stamp(context, presenter));
}

}  // namespace CommonCall
