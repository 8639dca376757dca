#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quelby::Kiosk::Tests {

// A real HTTP server on 127.0.0.1 (a free port, a thread of its own) for the start-page check.
// Each request is answered from the queue of scripted answers for its path (the target without its
// query), or with the default status when that queue is empty; an answer can redirect or hold the
// request unanswered (until the client gives up or the server ends). Every request is recorded
// with its Cookie header. StopListening makes new connections fail as refused. With a certificate
// (PEM, e.g. from FakeService::TestCertificateAuthority) it speaks HTTPS instead.
// Thread-safe: scripting and reading may happen from any thread while requests come in.
class StatusServer {
public:
    struct Answer {
        unsigned Status = 200;
        // Sent as the Location header when not empty (with a 3xx status: a redirect).
        std::string Location;
        // Read the request and never answer it.
        bool Hold = false;
        // The response's body and media type; unset: a small HTML status page.
        std::optional<std::string> Body;
        std::string ContentType = "text/html";
        // Further response headers, e.g. Content-Disposition.
        std::vector<std::pair<std::string, std::string>> Headers;

        static Answer WithStatus(unsigned status) {
            Answer answer;
            answer.Status = status;
            return answer;
        }
        static Answer RedirectTo(std::string location, unsigned status = 302) {
            Answer answer = WithStatus(status);
            answer.Location = std::move(location);
            return answer;
        }
        static Answer Held() {
            Answer answer = WithStatus(0);
            answer.Hold = true;
            return answer;
        }
        static Answer Page(std::string html) {
            Answer answer;
            answer.Body = std::move(html);
            return answer;
        }
    };

    struct Request {
        std::string Target;                 // path and query as sent
        std::string Path;                   // the target up to its "?"
        std::optional<std::string> Cookie;  // unset: no Cookie header
    };

    struct Tls {
        std::string CertificatePem;
        std::string PrivateKeyPem;
    };

    explicit StatusServer(std::optional<Tls> tls = std::nullopt);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    unsigned short Port() const { return _port; }
    // "http://127.0.0.1:<port>" (or https) followed by the path.
    std::string Url(std::string_view path = "/") const;

    void SetDefaultStatus(unsigned status);
    // Appends answers to the path's queue, in order.
    void Push(const std::string& path, Answer answer);
    void PushStatuses(const std::string& path, std::initializer_list<unsigned> statuses);
    void Redirect(const std::string& path, std::string location, unsigned status = 302);
    // The answer for every request to the path once its queue is empty.
    void Route(const std::string& path, Answer answer);

    // Closes the listening socket: from now on connections are refused.
    void StopListening();

    std::vector<Request> Requests() const;
    // Waits until `count` requests have come; false at the deadline.
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Used by the connections: records the request and takes its answer.
    Answer Record(Request request);

private:
    struct Server;
    std::unique_ptr<Server> _server;
    unsigned short _port = 0;
    bool _secure = false;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Request> _requests;
    std::map<std::string, std::deque<Answer>> _script;
    std::map<std::string, Answer> _routes;
    unsigned _defaultStatus = 200;
};

}  // namespace Quelby::Kiosk::Tests
