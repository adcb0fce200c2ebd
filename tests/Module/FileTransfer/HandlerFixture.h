#pragma once
// What the transfer handlers' tests share: a signed-in user, the real older protocol module on the
// recording XMPP client, the running-transfer table over the recording controller, the recording engine
// and the scripted common file service, a file "a.bin" of ten bytes, and the stages every handler emits
// ("id:stage"). The handler under test is a member of the test, connected with Follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/FileTransfer/Data_FileTransfer.h"
#include "Module/FileTransfer/ITransferHandler.h"
#include "Module/FileTransfer/testing/RecordingFileTransfer.h"
#include "Module/FileTransfer/testing/RecordingTransferCtrl.h"
#include "Module/FileTransfer/testing/ScriptedCmnFileService.h"
#include "Module/Service/Proto_/Proto_FileTransfer.h"
#include "Module/testing/RecordingVizClient.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

class HandlerFixture : public ::testing::Test {
protected:
    HandlerFixture() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_FileTransfer, CProto_FileTransfer>();
        RegisterModuleOf<ICtrl_FileTransfer, RecordingTransferCtrl>();
        RegisterModuleOf<IData_FileTransfer, CData_FileTransfer>();
        ModuleRegistry::Instance().LoadAll();
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        table = GetModule<IData_FileTransfer>();
        proto = GetModule<IProto_FileTransfer>();
        ctrl = static_cast<RecordingTransferCtrl*>(GetModule<ICtrl_FileTransfer>());
        TempDir::Write(dir / "a.bin", "0123456789");
        path = W(dir / "a.bin");
    }
    void Follow(ITransferHandler& handler) { handler.StateChanged.Connect(this, &HandlerFixture::OnState); }
    void OnState(const CString* id, int stage) { stages.push_back(U(*id) + ":" + std::to_string(stage)); }
    // The stage of the task; -1 when it is not in the table.
    int Stage(const CString& id) {
        TransferTask* task = nullptr;
        return table->Find(id, task) ? task->Stage : -1;
    }

    SignedInUser user;
    TempDir dir;
    CString path;
    RecordingVizClient* viz = nullptr;
    IData_FileTransfer* table = nullptr;
    IProto_FileTransfer* proto = nullptr;
    RecordingTransferCtrl* ctrl = nullptr;
    RecordingFileTransfer engine;
    ScriptedCmnFileService service;
    std::vector<std::string> stages;
};
