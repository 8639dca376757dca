/*
 * Runs the HTTP client against a local server with scripted answers, over plain HTTP and over TLS.
 * A test starts each check as a coroutine on a separate UI thread and waits for its future on the
 * test thread, so it can see both the result and the thread on which the check resumed. Cookies
 * travel through a jar that the test and the client share. What the server recorded then shows
 * which requests were really made and with which cookies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "Quelby.Kiosk.Shell/platform/CurlHttpClient.h"
#include "tests/support/StatusServer.h"
#include "tools/fake_service/TestCertificateAuthority.h"

namespace Quelby::Kiosk::Shell::Platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Tests::StatusServer;

// The UI thread: one thread running an io_context, as the tests of the shell have it.
class UiThread {
public:
    // The thread starts running here and uses the context at once, so it must stay the last
    // member: members are built in the order of their declaration.
    UiThread() : _thread([this] { _io.run(); }) {}
    // Dropping the guard lets run() return once the outstanding work is done; joining first would
    // wait forever.
    ~UiThread() {
        _work.reset();
        _thread.join();
    }
    asio::io_context& Context() { return _io; }
    std::thread::id Id() const { return _thread.get_id(); }

    // The status, and the thread on which the check resumed.
    std::future<std::pair<int, std::thread::id>> Check(IHttpClient& client, std::string url) {
        // Check returns before the coroutine has finished, so the address is captured by copy. The
        // client is captured by reference and must still exist when the coroutine starts. With
        // use_future, an exception from the check comes out of the future's get().
        return asio::co_spawn(
            _io,
            [&client, url]() -> asio::awaitable<std::pair<int, std::thread::id>> {
                const int status = co_await client.GetStatusCodeAsync(url);
                co_return std::pair{status, std::this_thread::get_id()};
            },
            asio::use_future);
    }

private:
    asio::io_context _io;
    // Without this guard run() would return as soon as it found nothing to do, and later checks
    // would never start.
    asio::executor_work_guard<asio::io_context::executor_type> _work{_io.get_executor()};
    std::thread _thread;
};

// Bounds the wait so that a stuck check fails its test instead of hanging the run. The future can
// be used once only, because get() empties it.
template <typename T>
T Await(std::future<T>& future) {
    if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no result in time");
    return future.get();
}

// The message of the check's failure; fails the test when the check succeeded.
template <typename T>
std::string FailureOf(std::future<T>& future) {
    // A timeout in Await is caught here too and returned as "no result in time", so callers must
    // compare the text and not merely expect some failure.
    try {
        Await(future);
    } catch (const std::exception& error) {
        return error.what();
    }
    ADD_FAILURE() << "the check did not fail";
    return {};
}

HttpCookie Passphrase(std::string path = "/", std::string value = "secret") {
    HttpCookie cookie;
    cookie.Name = "passphrase";
    cookie.Domain = "127.0.0.1";
    cookie.Path = std::move(path);
    cookie.Value = std::move(value);
    return cookie;
}

// The UI thread is declared last and so destroyed first: it is joined while the server and the jar
// still exist.
class CurlHttpClientTest : public ::testing::Test {
protected:
    CurlHttpClientOptions Options() const {
        CurlHttpClientOptions options;
        options.ConnectTimeout = 5s;
        // Shorter than the 30 s in Await, so the client's own time limit is reported first.
        options.TotalTimeout = 20s;
        return options;
    }

    std::shared_ptr<CookieJar> _jar = std::make_shared<CookieJar>();
    StatusServer _server;
    UiThread _ui;
};

TEST_F(CurlHttpClientTest, EveryStatusIsAResultAndResumesOnTheCallersThread) {
    _server.PushStatuses("/start", {200, 404, 503, 500});
    CurlHttpClient client(_jar, Options());
    for (const int expected : {200, 404, 503, 500}) {
        auto result = _ui.Check(client, _server.Url("/start?storeId=1"));
        const auto [status, thread] = Await(result);
        EXPECT_EQ(status, expected);
        EXPECT_EQ(thread, _ui.Id());
    }
    // One request for each check: an error status is handed back and not tried again.
    ASSERT_EQ(_server.Requests().size(), 4u);
    EXPECT_EQ(_server.Requests()[0].Target, "/start?storeId=1");
}

// The first check makes three requests. "/start" gets only the cookie for "/", "/landing" gets
// both with the longer path first, and the hop to localhost gets none, so the header has to be
// built anew for each address.
TEST_F(CurlHttpClientTest, RedirectsAreFollowedWithEachHopsOwnCookies) {
    _jar->SetCookie(Passphrase(), false);
    _jar->SetCookie(Passphrase("/landing", "deep"), false);
    _server.Redirect("/start", "/landing", 302);
    _server.Redirect("/landing", "http://localhost:" + std::to_string(_server.Port()) + "/elsewhere", 307);
    _server.Push("/landing", StatusServer::Answer::WithStatus(200));
    CurlHttpClient client(_jar, Options());

    auto first = _ui.Check(client, _server.Url("/start"));
    EXPECT_EQ(Await(first).first, 200);
    ASSERT_EQ(_server.Requests().size(), 3u);
    EXPECT_EQ(_server.Requests()[0].Cookie, "passphrase=secret");
    EXPECT_EQ(_server.Requests()[1].Cookie, "passphrase=deep; passphrase=secret");
    // Another host name: the jar has nothing for it, so nothing of 127.0.0.1's cookies goes there.
    EXPECT_EQ(_server.Requests()[2].Path, "/elsewhere");
    EXPECT_EQ(_server.Requests()[2].Cookie, std::nullopt);

    // The server hands out a path's answers in order, so the redirect is used up and this check
    // gets the 200 queued behind it.
    auto second = _ui.Check(client, _server.Url("/landing"));
    EXPECT_EQ(Await(second).first, 200);
}

TEST_F(CurlHttpClientTest, EndlessRedirectsFailAfterTheLimit) {
    // With a limit of 3 the client sends the first request and follows three redirects, four
    // requests in all; the fourth redirect is the one that fails.
    for (int i = 0; i < 4; ++i) _server.Redirect("/loop", "/loop", 301);
    auto options = Options();
    options.MaxRedirects = 3;
    CurlHttpClient client(_jar, options);
    auto result = _ui.Check(client, _server.Url("/loop"));
    EXPECT_THAT(FailureOf(result), HasSubstr("More than 3 redirects"));
    EXPECT_EQ(_server.Requests().size(), 4u);
}

// The message has to contain the port, so that a log entry shows which address could not be
// reached.
TEST_F(CurlHttpClientTest, ARefusedConnectionFailsWithAMessage) {
    const auto url = _server.Url("/start");
    _server.StopListening();
    CurlHttpClient client(_jar, Options());
    auto result = _ui.Check(client, url);
    EXPECT_THAT(FailureOf(result), HasSubstr(std::to_string(_server.Port())));
}

TEST_F(CurlHttpClientTest, AnUnansweredRequestEndsAtTheTimeLimitWithoutHoldingTheUiThread) {
    _server.Push("/start", StatusServer::Answer::Held());
    auto options = Options();
    options.TotalTimeout = 300ms;
    CurlHttpClient client(_jar, options);
    auto result = _ui.Check(client, _server.Url("/start"));

    // Makes sure the request is already waiting at the server before other work is posted.
    ASSERT_TRUE(_server.WaitForRequests(1));
    // While the check waits for its answer, other UI work runs.
    std::promise<void> ran;
    asio::post(_ui.Context(), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);

    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_THAT(FailureOf(result), HasSubstr("imed out"));
}

TEST_F(CurlHttpClientTest, ClosingTheClientFailsTheChecksUnderWay) {
    _server.Push("/start", StatusServer::Answer::Held());
    // Held by pointer so that the test can destroy the client in the middle of a check.
    auto client = std::make_unique<CurlHttpClient>(_jar, Options());
    auto result = _ui.Check(*client, _server.Url("/start"));
    // Without this wait the client could be closed before the request was ever sent, which is a
    // different case.
    ASSERT_TRUE(_server.WaitForRequests(1));
    client.reset();
    EXPECT_THAT(FailureOf(result), HasSubstr("closed"));
}

// HTTPS: the server's certificate must chain to the system store or to the extra CA file.
class CurlHttpClientTlsTest : public ::testing::Test {
protected:
    static StatusServer::Tls ServerIdentity(const FakeService::TestCertificateAuthority& ca) {
        const auto identity = ca.IssueServerCertificate({"localhost"}, {"127.0.0.1"});
        return {identity.CertificatePem, identity.PrivateKeyPem};
    }

    std::string WriteCaFile(const std::string& pem) {
        // The process id keeps test processes running side by side from overwriting each other's
        // file.
        _caFile = ::testing::TempDir() + "status-check-ca-" + std::to_string(::getpid()) + ".pem";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a client opens it.
        std::ofstream(_caFile) << pem;
        return _caFile;
    }
    ~CurlHttpClientTlsTest() override {
        if (!_caFile.empty()) std::remove(_caFile.c_str());
    }

    // Must come before the server, whose certificate is issued from it during construction.
    FakeService::TestCertificateAuthority _ca;
    StatusServer _server{ServerIdentity(_ca)};
    std::shared_ptr<CookieJar> _jar = std::make_shared<CookieJar>();
    UiThread _ui;
    std::string _caFile;
};

TEST_F(CurlHttpClientTlsTest, TrustsTheExtraCaAndNothingElse) {
    CurlHttpClientOptions withoutCa;
    CurlHttpClient untrusting(_jar, withoutCa);
    auto refused = _ui.Check(untrusting, _server.Url("/start"));
    EXPECT_THAT(FailureOf(refused), HasSubstr("certificate"));

    CurlHttpClientOptions withCa;
    withCa.ExtraCaFile = WriteCaFile(_ca.CertificatePem());
    CurlHttpClient trusting(_jar, withCa);
    // Set after the client was built, yet still sent: the jar is read for each request, not copied
    // at the start.
    _jar->SetCookie(Passphrase(), false);
    auto accepted = _ui.Check(trusting, _server.Url("/start"));
    EXPECT_EQ(Await(accepted).first, 200);
    EXPECT_EQ(_server.Requests().back().Cookie, "passphrase=secret");
}

// A bad CA path does not make the constructor throw. Each check fails instead, with the path in
// its message and before any request reaches the server.
TEST_F(CurlHttpClientTlsTest, AnUnreadableCaFileFailsEveryCheckWithItsName) {
    CurlHttpClientOptions options;
    options.ExtraCaFile = "/nonexistent/kiosk-ca.pem";
    CurlHttpClient client(_jar, options);
    auto result = _ui.Check(client, _server.Url("/start"));
    EXPECT_THAT(FailureOf(result), HasSubstr("/nonexistent/kiosk-ca.pem"));
    EXPECT_TRUE(_server.Requests().empty());
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell::Platform
