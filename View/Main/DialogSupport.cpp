/*
 * Sets a host window's icons from the icon file under the installation's root folder.
 */
#include "View/Main/DialogSupport.h"

#include "Module/Service/IApp.h"
#include "View/UICommon/WindowSetup.h"

namespace SOUI {

void SetProgramIcons(SHostWnd& host) { SetWindowIcons(host, GetAppPaths().rootFolder + u"res/icon/Kestrix.ico"); }

}  // namespace SOUI
