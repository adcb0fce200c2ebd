/*
 * Passes a card's link to the Windows shell only after the web-address check, because the shell
 * would otherwise start other kinds of target.
 */
#include "Presenter/Info/InfoCardParts.h"

#include "base/Logger.h"
#include "base/UrlHelper.h"
#include "platform/win32/Shell.h"

namespace InfoCardParts {

void OpenLink(const CString& url) {
    if (!UrlHelper::IsWebUrl(url)) {
        KLOG_WARN("InfoCard", u"a card's link that is not a web address was not opened");
        return;
    }
    ShellExecuteW(nullptr, u"Open", url, u"", nullptr, SW_SHOW);
}

}  // namespace InfoCardParts
