/*
 * Builds one line of text from the session, two configuration switches and the server's clock, and
 * hands it to whatever is registered. Two function-local lists, one of views and one of browser
 * links, are the only state. Registering stores the pointer and sends it the text at once; an
 * update walks both lists. An object must be unregistered before it dies, because an update calls
 * through the stored pointers.
 */
#include "Presenter/Base/Watermark.h"

#include <Poco/LocalDateTime.h>

#include <algorithm>
#include <vector>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IConfigCtrl.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/IView.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "common/Utility/VizHelper.h"

namespace {

std::vector<IView*>& WatermarkViewList() {
    static std::vector<IView*> views;
    return views;
}

std::vector<ISeparateBrowserInterface*>& WatermarkBrowserList() {
    static std::vector<ISeparateBrowserInterface*> links;
    return links;
}

// Compares addresses only, so a null or already removed pointer changes nothing. After two
// registrations of one object, one removal leaves the other entry in place.
template <class T>
void RemoveFirstWatermarkEntry(std::vector<T*>& list, T* entry) {
    auto it = std::find(list.begin(), list.end(), entry);
    if (it != list.end()) list.erase(it);
}

}  // namespace

namespace CommonCall {

CString GetWatermarkText() {
    ICtrl_UserSession* session = GetModule<ICtrl_UserSession>();
    IConfigCtrl* config = GetModule<IConfigCtrl>();
    // Callers send an empty result on as well, so an update after sign-out replaces the earlier
    // text with an empty one.
    if (!session || !config || !session->IsLogin()) return CString();
    if (config->GetGeneralConfig(u"watermark.enable") != u"true") return CString();
    if (config->GetSystemProperty(u"custom.desktop.watermark") != u"true") return CString();
    const Poco::LocalDateTime now = VizHelper::GetServerTime();
    // Zero padding keeps the width fixed: 7 March 2024 gives 2024/03/07.
    const CString date = FormatW(u"%04d/%02d/%02d", now.year(), now.month(), now.day());
    return CurrentUserOrEmpty().typedAccount + u" " + GetMyName() + u" " + date;
}

void RegisterViewWatermark(IView* view) {
    if (!view) return;
    WatermarkViewList().push_back(view);
    view->SetWatermarkText(GetWatermarkText());
}

void UnregisterViewWatermark(IView* view) { RemoveFirstWatermarkEntry(WatermarkViewList(), view); }

void RegisterBrowserWatermark(ISeparateBrowserInterface* link) {
    if (!link) return;
    WatermarkBrowserList().push_back(link);
    link->SetWatermarkText(GetWatermarkText());
}

void UnregisterBrowserWatermark(ISeparateBrowserInterface* link) { RemoveFirstWatermarkEntry(WatermarkBrowserList(), link); }

void UpdateAllWatermarks() {
    // copies: a window may unregister while it takes its text
    for (IView* view : std::vector<IView*>(WatermarkViewList())) view->SetWatermarkText(GetWatermarkText());
    for (ISeparateBrowserInterface* link : std::vector<ISeparateBrowserInterface*>(WatermarkBrowserList()))
        link->SetWatermarkText(GetWatermarkText());
}

}  // namespace CommonCall
