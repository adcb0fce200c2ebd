/*
 * Builds the program's table of modules: one function ties each interface to the class that
 * implements it and, by the order of its calls, fixes the order in which the modules are loaded,
 * cleared and released. In rows 1 to 35 the modules of one feature mostly stand together,
 * controller first. From row 38 on the rows are grouped by layer instead: the Ctrl_ classes, the
 * data modules and the database manager, then the Proto_ and the Storage_ classes, with timer,
 * dispatcher, sound and status at the end.
 */
#include "ModuleList.h"

#include "Module/Conversation/ConversationCtrl.h"
#include "Module/Conversation/ConversationStorage.h"
#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Module/FileTransfer/CmnFieService.h"
#include "Module/FileTransfer/Data_FileTransfer.h"
#include "Module/FileTransfer/FileTokenService.h"
#include "Module/FileTransfer/FileTransfer.h"
#include "Module/FileTransfer/HttpServer.h"
#include "Module/GlooxApi.h"
#include "Module/Avatar/AvatarCtrl.h"
#include "Module/Avatar/AvatarStorage.h"
#include "Module/Emoticon/EmoticonCtrl.h"
#include "Module/Emoticon/EmoticonProto.h"
#include "Module/Emoticon/EmoticonStorage.h"
#include "Module/Lang/LangCtrl.h"
#include "Module/Lang/LangStorage.h"
#include "Module/Group/GroupCtrl.h"
#include "Module/Group/GroupProto.h"
#include "Module/Group/GroupStorage.h"
#include "Module/Hz2Py.h"
#include "Module/JsonRpc.h"
#include "Module/LocalContacts/LocalContactsCtrl.h"
#include "Module/LocalContacts/LocalContactsProto.h"
#include "Module/LocalContacts/LocalContactsStorage.h"
#include "Module/Notice/NoticeCtrl.h"
#include "Module/Notice/NoticeProto.h"
#include "Module/Org/OrgCtrl.h"
#include "Module/Org/OrgProto.h"
#include "Module/Org/OrgStorage.h"
#include "Module/Search/Search.h"
#include "Module/Search/SearchCtrl.h"
#include "Module/Service/Config.h"
#include "Module/Service/Ctrl_/BGTask.h"
#include "Module/Service/Ctrl_/Ctrl_Application.h"
#include "Module/Service/Ctrl_/Ctrl_ExternalService.h"
#include "Module/Service/Ctrl_/Ctrl_Promotion.h"
#include "Module/Service/Ctrl_/ConfigCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_BFriend.h"
#include "Module/Service/Ctrl_/Ctrl_Call.h"
#include "Module/Service/Ctrl_/Ctrl_Conf.h"
#include "Module/Service/Ctrl_/Ctrl_CmnConversation.h"
#include "Module/Service/Ctrl_/Ctrl_Im.h"
#include "Module/Service/Ctrl_/Ctrl_LastConv.h"
#include "Module/Service/Ctrl_/Ctrl_PublicAccount.h"
#include "Module/Service/Ctrl_/Ctrl_RemoteAssist.h"
#include "Module/Service/Ctrl_/Ctrl_Notify.h"
#include "Module/Service/Ctrl_/Ctrl_Avatar.h"
#include "Module/Service/Ctrl_/Ctrl_Group.h"
#include "Module/Service/Ctrl_/Ctrl_Org.h"
#include "Module/Service/Ctrl_/Ctrl_Tene.h"
#include "Module/Service/Ctrl_/Ctrl_Subscribe.h"
#include "Module/Service/Ctrl_/Ctrl_Update.h"
#include "Module/Service/Ctrl_/Ctrl_UserSession.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/DbManager.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Proto_/ConfigProto.h"
#include "Module/Service/Proto_/Proto_Application.h"
#include "Module/Service/Proto_/Proto_ExternalService.h"
#include "Module/Service/Proto_/Proto_Promotion.h"
#include "Module/Service/Proto_/Proto_BFriend.h"
#include "Module/Service/Proto_/Proto_Call.h"
#include "Module/Service/Proto_/Proto_Conf.h"
#include "Module/Service/Proto_/Proto_CmnConversation.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/Service/Ctrl_/Ctrl_FileTransfer.h"
#include "Module/Service/Ctrl_/Ctrl_FileTransfer2.h"
#include "Module/Service/Proto_/Proto_Im.h"
#include "Module/Service/Proto_/Proto_Group.h"
#include "Module/Service/Proto_/Proto_Org.h"
#include "Module/Service/Proto_/Proto_Others.h"
#include "Module/Service/Proto_/Proto_Subscribe.h"
#include "Module/Service/Proto_/Proto_Update.h"
#include "Module/Service/Proto_/Proto_PublicAccount.h"
#include "Module/Service/Proto_/Proto_RemoteAssist.h"
#include "Module/Service/Proto_/Proto_UserSession.h"
#include "Module/Service/SoundRecorder.h"
#include "Module/Service/Storage_/Storage_BFriend.h"
#include "Module/Service/Storage_/Storage_Call.h"
#include "Module/Service/Storage_/Storage_CmnConversation.h"
#include "Module/Service/Storage_/Storage_Conf.h"
#include "Module/Service/Storage_/Storage_FileTransfer.h"
#include "Module/Service/Storage_/Storage_Im.h"
#include "Module/Service/Storage_/Storage_LastConv.h"
#include "Module/Service/Storage_/Storage_Notify.h"
#include "Module/Service/Storage_/Storage_Avatar.h"
#include "Module/Service/Storage_/Storage_Group.h"
#include "Module/Service/Storage_/Storage_Org.h"
#include "Module/Service/Timer.h"
#include "Module/Service/TrdDispatcher.h"
#include "Module/Status/StatusCtrl.h"
#include "Module/Status/StatusProto.h"

// The interface is the first template argument and the implementing class the second. Moving a
// line changes behaviour although each call stands alone: row 2 loads after row 1 and is also
// cleared and released after it, as all three passes run in the same direction. A module must
// therefore not reach for one higher up while it is being released. A new module goes below those
// its Load needs and above those whose Load needs it.
void RegisterStaticModules() {
    // The table's order is the order of loading, clearing and releasing: a module's Load may rely only on
    // the Loads of the modules above it. The numbers are the rows of the table; no Load here needs a
    // module below it.
    RegisterModuleOf<IAvatarCtrl, AvatarCtrl>();                            // 1
    // The controller stands above its own store, so its Load runs first and cannot count on the
    // store being loaded. On release the controller goes first, while the store is still there.
    RegisterModuleOf<IAvatarStorage, AvatarStorage>();                      // 2
    RegisterModuleOf<IConfigCtrl, ConfigCtrl>();                            // 3
    RegisterModuleOf<IConfigProto, ConfigProto>();                          // 4
    RegisterModuleOf<IConversationCtrl, ConversationCtrl>();                // 5
    RegisterModuleOf<IConversationStorage, ConversationStorage>();          // 6
    RegisterModuleOf<IEmoticonCtrl, EmoticonCtrl>();                        // 7
    RegisterModuleOf<IEmoticonProto, EmoticonProto>();                      // 8
    RegisterModuleOf<IEmoticonStorage, EmoticonStorage>();                  // 9
    RegisterModuleOf<ICmnFileService, CmnFieService>();                     // 10
    // A separate module from ICtrl_FileTransfer in row 45: the interfaces differ, so both are
    // registered and both load.
    RegisterModuleOf<FTRAN::ICtrl_FileTransfer2, Ctrl_FileTransfer2>();     // 11
    RegisterModuleOf<FTRAN::IFileTokenService, FileTokenService>();         // 12
    RegisterModuleOf<IFileTransfer, FileTransfer>();                        // 13
    RegisterModuleOf<IHttpServer, HttpServer>();                            // 14
    RegisterModuleOf<IFileCtrl, FileCtrl>();                                // 15
    RegisterModuleOf<IFileProto, FileProto>();                              // 16
    RegisterModuleOf<IFileStorage, FileStorage>();                          // 17
    // RecordingVizClient implements the same interface for tests, so other modules should ask for
    // IVizClient and not name GlooxApi. In row 18 it is loaded before protocol modules further
    // down, such as GroupProto in row 20, but after those in rows 4, 8 and 16, whose Loads cannot
    // count on it.
    RegisterModuleOf<IVizClient, GlooxApi>();                               // 18
    RegisterModuleOf<IGroupCtrl, GroupCtrl>();                              // 19
    RegisterModuleOf<IGroupProto, GroupProto>();                            // 20
    RegisterModuleOf<IGroupStorage, GroupStorage>();                        // 21
    RegisterModuleOf<IHz2Py, CHz2Py>();                                     // 22
    // ScriptedJsonRpc can take this place in tests. The row lies below ConfigCtrl (3), so a Load
    // there must not expect this client to be loaded.
    RegisterModuleOf<IJsonRpc, CJsonRpc>();                                 // 23
    RegisterModuleOf<ILangCtrl, LangCtrl>();                                // 24
    RegisterModuleOf<ILangStorage, LangStorage>();                          // 25
    RegisterModuleOf<ILocalContactsCtrl, LocalContactsCtrl>();              // 26
    RegisterModuleOf<ILocalContactsProto, LocalContactsProto>();            // 27
    RegisterModuleOf<ILocalContactsStorage, LocalContactsStorage>();        // 28
    RegisterModuleOf<INoticeCtrl, NoticeCtrl>();                            // 29
    RegisterModuleOf<INoticeProto, NoticeProto>();                          // 30
    // Rows 31 to 33 do not replace ICtrl_Org, IProto_Org and IStorage_Org in rows 50, 70 and 89.
    // They are different interfaces, so both sets are loaded, and a caller gets one or the other
    // by the interface it asks for. The same holds for the group modules (19 to 21 beside 46, 68
    // and 85) and the avatar modules (1 and 2 beside 39 and 79).
    RegisterModuleOf<IOrgCtrl, OrgCtrl>();                                  // 31
    RegisterModuleOf<IOrgProto, OrgProto>();                                // 32
    RegisterModuleOf<IOrgStorage, OrgStorage>();                            // 33
    RegisterModuleOf<ISearch, CSearch>();                                   // 34
    RegisterModuleOf<ISearchCtrl, SearchCtrl>();                            // 35
    RegisterModuleOf<IBGTask, CBGTask>();                                   // 36
    // ConfigCtrl and ConfigProto (rows 3 and 4) load before this module and cannot use it as
    // loaded; the Ctrl_, Proto_ and Storage_ classes from row 38 on can.
    RegisterModuleOf<IConfig, CConfig>();                                   // 37
    RegisterModuleOf<ICtrl_Application, CCtrl_Application>();              // 38
    RegisterModuleOf<ICtrl_Avatar, Ctrl_Avatar>();                          // 39
    RegisterModuleOf<ICtrl_BFriend, CCtrl_BFriend>();                       // 40
    RegisterModuleOf<ICtrl_Call, Ctrl_Call>();                              // 41
    RegisterModuleOf<ICtrl_CmnConversation, CCtrl_CmnConversation>();      // 42
    RegisterModuleOf<ICtrl_Conf, CCtrl_Conf>();                             // 43
    RegisterModuleOf<ICtrl_ExternalService, CCtrl_ExternalService>();      // 44
    RegisterModuleOf<ICtrl_FileTransfer, CCtrl_FileTransfer>();            // 45
    RegisterModuleOf<ICtrl_Group, CCtrl_Group>();                           // 46
    // The alias below names this class again, so the two lines belong together: with another class
    // here and the alias unchanged, ICtrl_ImHistory would refer to a class that no row loads.
    RegisterModuleOf<ICtrl_Im, CCtrl_Im>();                                 // 47
    // The message controller's narrow interface for other modules: found here, loaded through row 47.
    RegisterModuleAlias<ICtrl_ImHistory, CCtrl_Im>();
    RegisterModuleOf<ICtrl_LastConv, CCtrl_LastConv>();                     // 48
    RegisterModuleOf<ICtrl_Notify, Ctrl_Notify>();                          // 49
    RegisterModuleOf<ICtrl_Org, CCtrl_Org>();                               // 50
    RegisterModuleOf<ICtrl_Promotion, CCtrl_Promotion>();                   // 51
    RegisterModuleOf<ICtrl_PublicAccount, CCtrl_PublicAccount>();          // 52
    RegisterModuleOf<ICtrl_RemoteAssist, CCtrl_RemoteAssist>();            // 53
    RegisterModuleOf<ICtrl_Subscribe, CCtrl_Subscribe>();                   // 54
    RegisterModuleOf<ICtrl_Tene, CCtrl_Tene>();                             // 55
    RegisterModuleOf<ICtrl_Update, CCtrl_Update>();                         // 56
    // Loads before the session's data module (59) and protocol module (77), so its Load cannot
    // count on either being loaded.
    RegisterModuleOf<ICtrl_UserSession, CCtrl_UserSession>();              // 57
    RegisterModuleOf<IData_FileTransfer, CData_FileTransfer>();            // 58
    RegisterModuleOf<IData_UserSession, CData_UserSession>();              // 59
    // The stores in rows 79 to 89 come after the database manager and may rely on its Load. Those
    // in rows 2, 6, 9, 17, 21, 25, 28 and 33 may not: whatever they need from a loaded manager has
    // to wait until row 60 is done. Release runs in the same order, so the manager goes before
    // rows 79 to 89, and these must not need it in their own release.
    RegisterModuleOf<IDbManager, DbManager>();                              // 60
    RegisterModuleOf<IProto_Application, CProto_Application>();            // 61
    RegisterModuleOf<IProto_BFriend, CProto_BFriend>();                     // 62
    RegisterModuleOf<IProto_Call, CProto_Call>();                           // 63
    RegisterModuleOf<IProto_CmnConversation, CProto_CmnConversation>();    // 64
    RegisterModuleOf<IProto_Conf, CProto_Conf>();                           // 65
    RegisterModuleOf<IProto_ExternalService, CProto_ExternalService>();    // 66
    RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();          // 67
    RegisterModuleOf<IProto_Group, CProto_Group>();                         // 68
    RegisterModuleOf<IProto_Im, CProto_Im>();                               // 69
    RegisterModuleOf<IProto_Org, CProto_Org>();                             // 70
    RegisterModuleOf<IProto_Others, CProto_Others>();                       // 71
    RegisterModuleOf<IProto_Promotion, CProto_Promotion>();                 // 72
    RegisterModuleOf<IProto_PublicAccount, CProto_PublicAccount>();        // 73
    RegisterModuleOf<IProto_RemoteAssist, CProto_RemoteAssist>();          // 74
    RegisterModuleOf<IProto_Subscribe, CProto_Subscribe>();                 // 75
    RegisterModuleOf<IProto_Update, CProto_Update>();                       // 76
    RegisterModuleOf<IProto_UserSession, CProto_UserSession>();            // 77
    // 78, the applications' store, is left out: it has no caller, no table and never opens its file.
    RegisterModuleOf<IStorage_Avatar, CStorage_Avatar>();                   // 79
    // From the gap at 78 on, the row number is one ahead of the position: row 80 is the 79th
    // RegisterModuleOf call.
    RegisterModuleOf<IStorage_BFriend, CStorage_BFriend>();                 // 80
    RegisterModuleOf<IStorage_Call, CStorage_Call>();                       // 81
    RegisterModuleOf<IStorage_CmnConversation, CStorage_CmnConversation>();  // 82
    RegisterModuleOf<IStorage_Conf, CStorage_Conf>();                       // 83
    RegisterModuleOf<IStorage_FileTransfer, CStorage_FileTransfer>();      // 84
    RegisterModuleOf<IStorage_Group, CStorage_Group>();                     // 85
    RegisterModuleOf<IStorage_Im, CStorage_Im>();                           // 86
    RegisterModuleOf<IStorage_LastConv, CStorage_LastConv>();              // 87
    RegisterModuleOf<IStorage_Notify, CStorage_Notify>();                   // 88
    RegisterModuleOf<IStorage_Org, CStorage_Org>();                         // 89
    // The timer and the dispatcher in row 91 come this late, so a Load in rows 1 to 89 cannot
    // count on either being loaded; only rows 92 to 94 load after both.
    RegisterModuleOf<ITimer, CTimer>();                                     // 90
    RegisterModuleOf<ITrdDispatch, CTrdDispatcher>();                       // 91
    RegisterModuleOf<ISound, SoundRecorder>();                              // 92
    // The controller again stands above its protocol module, as in rows 29 and 30. These two rows
    // are also the last to be released, when the modules above are already gone, so neither may
    // send through IVizClient (row 18) at that point.
    RegisterModuleOf<IStatusCtrl, StatusCtrl>();                            // 93
    RegisterModuleOf<IStatusProto, StatusProto>();                          // 94
}
