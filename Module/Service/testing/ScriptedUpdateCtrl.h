#pragma once
// An ICtrl_Update whose versions the test sets: `info` is what GetVersionInfo answers, `hasNew` what
// HasNewVersion does (IsForceUpdate: hasNew and "force"); queries are counted, never answered. Offer sets
// both and emits VersionChanged, as a server's answer does.
//
//   RegisterModuleOf<ICtrl_Update, ScriptedUpdateCtrl>();
#include "Module/Service/ICtrl_Update.h"
#include "Module/Service/IModule.h"

class ScriptedUpdateCtrl : public ICtrl_Update, public ModuleImpl<ScriptedUpdateCtrl> {
public:
    VersionInfo info;
    int hasNew = 0;
    int queries = 0;
    int endedTasks = 0;

    void Offer(const VersionInfo& offer, int newer) {
        info = offer;
        hasNew = newer;
        VersionChanged.Emit(&info);
    }

    void QueryVersion(ReplyFn, AsyContext* context) override {
        ++queries;
        delete context;
    }
    void QueryInstallation(ReplyFn, AsyContext* context) override { delete context; }
    const VersionInfo* GetVersionInfo() override { return &info; }
    int HasNewVersion() override { return hasNew; }
    int IsForceUpdate() override { return hasNew && info.extControl == u"force" ? 1 : 0; }
    void EndUpdateTask() override { ++endedTasks; }
};
