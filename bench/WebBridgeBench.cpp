// The web bridge's two figures, each side by side with a reference doing the same job in the same run:
// - ChooseImage: "OnChooseImg" of a 4000 x 3000 JPEG with "target" 1000, from the page's request to its
//   reply (the open-file dialog answered at once), against Magick++ reading the same file, scaling it to
//   1000 x 750, writing it as JPEG and Base64-encoding the bytes.
// - OpenFile: "OnOpenFile" of a 50 MB file on the test company's file service, signed in as alice, from
//   the request to the hand-over to the (recording) default program, against curl fetching the same URL
//   into a file.
#include <benchmark/benchmark.h>

#include <Magick++.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Module/File/FileCtrl.h"
#include "Module/File/FileProto.h"
#include "Module/File/FileStorage.h"
#include "Presenter/WebHandler.h"
#include "bench/NoiseFile.h"
#include "bench/RunEnd.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
#include "platform/soui/testing/RecordingFileDialogs.h"
#include "platform/win32/Shell.h"
#include "tests/Module/Org/OrgRoad.h"
#include "tests/support/PictureFixture.h"
#include "tests/support/Text.h"

namespace {

namespace fs = std::filesystem;

// Takes the reply of one request.
struct ReplySink {
    void On(AsyContext*, WebReply* reply) {
        json = reply ? U(reply->json) : std::string();
        ++count;
    }
    std::string json;
    int count = 0;
};

void BM_ChooseImage(benchmark::State& state) {
    TempDir dir;
    const std::string photo = dir / "photo.jpg";
    kxtest::MakePhoto(photo, 4000, 3000);
    AppEnvironment env;
    env.LoadModules<AppEnvironment::Threads::None>();
    WebHandler handler;
    SOUI::RecordingFileDialogs dialogs;
    ReplySink sink;
    std::size_t clientBytes = 0, referenceBytes = 0;
    bool ok = true;
    kxbench::SideBySide(
        state, 1, [&] { dialogs.Choose(W(photo)); },
        [&] {
            const int before = sink.count;
            handler.HandleRequest(u"OnChooseImg", uR"({"target":1000})", nullptr,
                                  WebHandler::ReplyFn(&sink, &ReplySink::On), nullptr);
            ok = ok && sink.count == before + 1 && sink.json.find("\"imgWidth\":1000") != std::string::npos;
            clientBytes = sink.json.size();
        },
        [&] {
            try {
                Magick::Image picture;
                picture.quiet(true);
                picture.read(photo);
                Magick::Geometry size(1000, 750);
                size.aspect(true);
                picture.scale(size);
                picture.magick("JPEG");
                Magick::Blob blob;
                picture.write(&blob);
                referenceBytes = blob.base64().size();
            } catch (const Magick::Exception&) {
                ok = false;
            }
        });
    state.counters["reply_bytes"] = static_cast<double>(clientBytes);
    state.counters["reference_base64_bytes"] = static_cast<double>(referenceBytes);
    if (!ok) state.SkipWithError("a side failed");
}

struct FileRoad {
    OrgRoad road;
    std::unique_ptr<WebHandler> handler;
    std::string url, ca;
    int launched = 0;

    bool Start() {
        if (!road.Start([] {
                RegisterModuleOf<IFileCtrl, FileCtrl>();
                RegisterModuleOf<IFileProto, FileProto>();
                RegisterModuleOf<IFileStorage, FileStorage>();
            }) ||
            !road.SignIn())
            return false;
        const std::string big = road.env.dir / "big.pdf";
        WriteNoiseFile(big, 50ull * 1000 * 1000);
        std::ifstream in(big, std::ios::binary);
        road.server->Files().PutFile("big", std::string(std::istreambuf_iterator<char>(in), {}));
        url = road.server->Files().DownloadUrl("big") + "&ext=pdf";
        ca = road.server->Certificate().caFile;
        handler = std::make_unique<WebHandler>();
        win32::SetDefaultProgramLauncherForTesting([this](const std::string&) -> std::intptr_t {
            ++launched;
            return 42;
        });
        return true;
    }
    ~FileRoad() { win32::SetDefaultProgramLauncherForTesting({}); }
};

void BM_OpenFile(benchmark::State& state) {
    FileRoad files;
    if (!files.Start()) {
        state.SkipWithError("the test company server did not start or alice did not sign in");
        for (auto _ : state) {
        }
        return;
    }
    const std::string out = files.road.env.dir / "curl.pdf";
    ReplySink sink;
    bool ok = true;
    kxbench::SideBySide(
        state, 1,
        [&] {
            WebHandler::ClearDownloads();
            fs::remove(out);
        },
        [&] {
            const int before = sink.count, launched = files.launched;
            files.handler->HandleRequest(u"OnOpenFile", W(R"({"url":")" + files.url + R"("})"), nullptr,
                                         WebHandler::ReplyFn(&sink, &ReplySink::On), nullptr);
            ok = files.road.Until([&] { return sink.count > before; }, 120000) && files.launched == launched + 1 &&
                 sink.json.find("\"errCode\":0") != std::string::npos && ok;
        },
        [&] { ok = RunProgram({"curl", "-sS", "-f", "--http1.1", "--cacert", files.ca, "-o", out, files.url}) && ok; });
    WebHandler::ClearDownloads();
    if (!ok) state.SkipWithError("a side failed");
}

BENCHMARK(BM_ChooseImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
