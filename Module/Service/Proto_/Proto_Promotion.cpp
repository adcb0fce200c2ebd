/*
 * Requests the promotion list from the utils service and turns the reply into PromotionItem
 * records. GetPromotionItems files the completion in m_replies under a request id; OnReply parses
 * the answer and uses that id to take the completion out again. Load has to run first, since it
 * supplies the client the request goes through.
 */
#include "Module/Service/Proto_/Proto_Promotion.h"

#include <tinyxml.h>

#include "Module/IVizClient.h"
#include "Module/MappedIq.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"
#include "common/Utility/VizHelper.h"

void CProto_Promotion::Load() { m_viz = GetModule<IVizClient>(); }

void CProto_Promotion::GetPromotionItems(ReplyFn done, AsyContext* context) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // One request covers the whole list: at most 1000 items are asked for, and no further page
    // follows.
    const CString iq = VizHelper::FormatIq(u"get", VizDefine::kServiceUtils, CurrentUserOrEmpty().domain,
                                           VizDefine::kNsPromotionPlatform,
                                           u"<getPromotionItems><maxNumber>1000</maxNumber></getPromotionItems>");
    MappedIq::Send(m_viz, m_replies, done, context, iq, IVizClient::ReplyFn(this, &CProto_Promotion::OnReply),
                   kTimeoutMs, kSends);
}

std::list<PromotionItem> CProto_Promotion::ReadItems(const TiXmlElement* list) {
    std::list<PromotionItem> items;
    XmlHelper::ForEachChild(list, "promotionItem", [&](const TiXmlElement& e) {
        PromotionItem item;
        item.Id = XmlHelper::ChildText(&e, "id");
        item.Name = XmlHelper::ChildText(&e, "name");
        item.Icon = XmlHelper::ChildText(&e, "icon");
        item.Url = XmlHelper::ChildText(&e, "url");
        item.CreationDate = VizHelper::SvrFmtTimeToLocalTime(XmlHelper::ChildText(&e, "creationDate"));
        items.push_back(std::move(item));
    });
    return items;
}

void CProto_Promotion::OnReply(AsyContext* context, void* argument) {
    PromotionListResult result;
    const TiXmlElement* list = VizHelper::GetIqResult(*static_cast<IqResult*>(argument), "/getPromotionItems", result.Status);
    result.Items = ReadItems(list);
    // Runs whatever Status says, so a completion must check Status before reading an empty list as
    // no promotions. The result is a local, so its address is good only until this method returns.
    m_replies.Take(MappedIq::RequestId(context), &result);
}
