#pragma once
// The older file stack's local-network file server (IHttpServer) over the file server of the newer
// stack: the same wire, bounds and life (restarted on every connection of the session, stopped when it
// is lost), with files at "/tempfile/<id>".
#include <map>
#include <memory>

#include "Module/FileTransfer/IHttpServer.h"
#include "Module/Service/IModule.h"

class FileServer;
struct ServeResult;
struct ServerProgress;

class HttpServer : public IHttpServer, public ModuleImpl<HttpServer> {
public:
    HttpServer();
    ~HttpServer() override;

    // IModule: makes the server, which starts with the session's next connection.
    void Load() override;
    void Clear() override;

    void Publish(const PublishedEndpoint& endpoint, OnlineFile& file, const CString& baseUrl) override;
    void Unpublish(const CString& id) override;
    void CancelServing(const CString& id, int reason) override;
    CString GetStoredText() override { return m_storedText; }
    std::vector<CString> GetBaseUrls() override;
    int FindServed(const CString& id, TransferProgressInfo& out) override;
    CString MakeFileUrl(const CString& baseUrl, const CString& id) override { return baseUrl + u"tempfile/" + id; }

    // The server itself, for tests: Reboot starts it without a session.
    FileServer* Server() { return m_server.get(); }

private:
    struct Published {
        PublishedEndpoint endpoint;
        ServerFile file;
    };
    void OnBegan(const ServerProgress* p);
    void OnProgress(const ServerProgress* p);
    void OnEnded(const CString* id, const ServeResult* r);

    std::unique_ptr<FileServer> m_server;
    CString m_storedText;
    std::map<CString, Published> m_published;
    std::map<CString, TransferProgressInfo> m_serving;  // by transfer id
    std::map<CString, int> m_cancelReasons;             // by file id, until its fetches end
};
