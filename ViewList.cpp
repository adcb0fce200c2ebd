/*
 * Pairs twelve view interfaces with the window classes that implement them, one RegisterView call
 * for each pair. Nothing is registered by linking this code alone: RegisterStaticViews has to run
 * before these views are looked up in the registry.
 */
#include "ViewList.h"

#include "Module/Service/ViewRegistry.h"
#include "Presenter/Browser/IBrowserView.h"
#include "Presenter/Chat/IChatView.h"
#include "Presenter/Conf/IRemoteVideoView.h"
#include "Presenter/Emoticon/IEmoticonView.h"
#include "Presenter/Emoticon/ISmileyView.h"
#include "Presenter/Image/IImageView.h"
#include "Presenter/Info/IInfoView.h"
#include "Presenter/Login/ILoginView.h"
#include "Presenter/Main/IImNotifyView.h"
#include "Presenter/Main/IMainView.h"
#include "Presenter/Main/ITrayIconView.h"
#include "Presenter/Select/ISelectView.h"
#include "View/BrowserDlg/BrowserDlg.h"
#include "View/ChatView/ChatFrame.h"
#include "View/EmoticonDlg/EmoIconsView.h"
#include "View/EmoticonDlg/EmoticonDlg.h"
#include "View/ImageView/ImageView.h"
#include "View/InfoView/InfoDlg.h"
#include "View/Login/LoginDlg.h"
#include "View/Main/ImNotifyView.h"
#include "View/Main/MainDlg.h"
#include "View/Main/TrayIconView.h"
#include "View/SelectView/SelectDlg.h"
#include "View/Video/RemoteVideoDlg.h"

// A new pair needs the headers of both its interface and its class above, as both are template
// arguments. Each interface appears once. The call popup, the dial pad and the two stroke windows
// are not registered here.
void RegisterStaticViews() {
    RegisterView<IMainView, SOUI::CMainDlg>();
    RegisterView<ILoginView, SOUI::CLoginDlg>();
    RegisterView<ITrayIconView, SOUI::TrayIconView>();
    RegisterView<IChatView, SOUI::ChatFrame>();
    RegisterView<IImNotifyView, SOUI::ImNotifyView>();
    RegisterView<IBrowserView, SOUI::CBrowserDlg>();
    RegisterView<IImageView, SOUI::ImageView>();
    RegisterView<IEmoticonView, SOUI::EmoticonDlg>();
    RegisterView<SMILEY::ISmileyView, SOUI::EmoIconsView>();
    RegisterView<IRemoteVideoView, SOUI::RemoteVideoDlg>();
    RegisterView<IInfoView, SOUI::CInfoDlg>();
    RegisterView<ISelectView, SOUI::CSelectDlg>();
}
