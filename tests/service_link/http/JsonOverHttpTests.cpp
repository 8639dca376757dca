// JSON over HTTP against a real local HTTP server: the PUT as received, responses of any status,
// the body's encodings, failures as errors, and the caller's thread never blocked.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "Quelby.Kiosk.Shell/service_link/Helpers.h"
#include "Quelby.Kiosk.Shell/service_link/HttpClientExtensions.h"
#include "contracts/ServiceMessages.h"
#include "tests/logging/HttpSink.h"

namespace {
namespace asio = boost::asio;
using namespace Quelby::Kiosk::Shell::ServiceConnectors;
using Parvel::Contracts::Service::Messages::GuiLogMessage;
using Quelby::Kiosk::Shell::Logging::Testing::HttpSink;
using namespace std::chrono_literals;

// The caller: a thread running its own executor, on which every operation starts and resumes.
class CallerFixture : public ::testing::Test {
protected:
    // The thread starts inside the constructor and uses _io at once. That works because _thread is
    // the last member declared, so all the others already exist.
    CallerFixture() : _thread([this] { _io.run(); }) {}
    ~CallerFixture() override {
        // Without the guard run() returns once the remaining work is done, and only then can the
        // join succeed. Both happen before any member is destroyed.
        _work.reset();
        _thread.join();
    }

    // Starts the operation on the caller's thread and blocks the test's thread until it ends.
    // get() rethrows what the operation threw, which the EXPECT_THROW checks rely on. It must not
    // be called on the caller's thread, which would then wait for itself.
    template <class T>
    T Run(asio::awaitable<T> operation) {
        auto future = asio::co_spawn(_io, std::move(operation), asio::use_future);
        if (future.wait_for(30s) != std::future_status::ready)
            throw std::runtime_error("the operation did not complete");
        return future.get();
    }

    std::thread::id CallerThread() const { return _thread.get_id(); }
    asio::io_context& Io() { return _io; }

    HttpSink _sink;
    // Built from the sink's endpoint, so _sink has to stay declared above it.
    HttpClient _client{_sink.Endpoint() + "/api/"};

private:
    asio::io_context _io;
    // Keeps run() from returning while no operation is pending, such as between two calls of Run.
    asio::executor_work_guard<asio::io_context::executor_type> _work{_io.get_executor()};
    std::thread _thread;
};

GuiLogMessage Log(const char* message) {
    GuiLogMessage log;
    log.Severity = "Info";
    log.Message = message;
    return log;
}

using JsonOverHttpTest = CallerFixture;

TEST_F(JsonOverHttpTest, PutSendsTheRecordAsUtf8PlainTextAndCompletesWhateverTheStatus) {
    for (const unsigned status : {200u, 204u, 404u, 500u}) {
        // A 204 response has no body. The others carry JSON with an ERRORS member, which the PUT
        // must not turn into a failure.
        _sink.PushResponse({status, status == 204 ? "" : R"({"ERRORS":"no"})", {}});
        // The umlaut and the quotation marks make both the UTF-8 encoding and the JSON escaping
        // visible in the body.
        const auto record = Log("Grüße \"quoted\"");
        // The lambda captures by reference and its coroutine uses those captures; the closure
        // lives until the end of this statement, and Run has returned by then.
        Run([&]() -> asio::awaitable<int> {
            // Named: GCC 12 destroys temporaries of a co_await's operand twice.
            auto put = HttpClientExtensions::PutJsonAsync(_client, "orders/7", record);
            co_await std::move(put);
            // EXPECT and not ASSERT, because ASSERT contains a plain return, which a coroutine may
            // not have.
            EXPECT_EQ(std::this_thread::get_id(), CallerThread());  // resumed on the caller's executor
            co_return 0;
        }());
        const auto request = _sink.Requests().back();
        EXPECT_EQ(request.Method, "PUT") << status;
        EXPECT_EQ(request.Target, "/api/orders/7") << status;
        EXPECT_EQ(request.ContentType, "text/plain; charset=utf-8") << status;
        EXPECT_EQ(request.Body, Parvel::Contracts::Json::Write(record)) << status;
        EXPECT_FALSE(request.Body.starts_with("\xEF\xBB\xBF"));
    }
}

TEST_F(JsonOverHttpTest, ResponsesAreReadByTheirByteOrderMarkWhateverTheStatus) {
    const std::string json = R"({"Severity":"Error","Message":"Grüße 😀"})";
    const auto utf16 = [&](bool bigEndian) {
        // The text's characters as UTF-16 units: the umlauts, and the emoji as a surrogate pair.
        const std::u16string units = u"{\"Severity\":\"Error\",\"Message\":\"Grüße 😀\"}";
        // The mark is U+FEFF in the chosen byte order, and the reader has only these two bytes to
        // tell the orders apart.
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : units) {
            // Each unit is split into two bytes: "ü" is 0x00FC, so 00 FC in big-endian and FC 00
            // in little-endian order. The emoji is the two units D83D and DE00, each swapped on
            // its own.
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
        return bytes;
    };
    const struct {
        const char* What;
        unsigned Status;
        std::string Body;
    } cases[]{
        {"plain UTF-8", 200, json},
        {"UTF-8 with its mark", 200, "\xEF\xBB\xBF" + json},
        {"UTF-16 little-endian", 200, utf16(false)},
        {"UTF-16 big-endian", 200, utf16(true)},
        {"an error status with a JSON body", 500, json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The response is queued before the request is sent, so this request is the one that
        // receives it.
        _sink.PushResponse({c.Status, c.Body, {}});
        const auto read = Run([&]() -> asio::awaitable<std::optional<GuiLogMessage>> {
            auto send = _client.SendAsync({"GET", "log", {}, {}});
            auto response = co_await std::move(send);
            EXPECT_EQ(response->StatusCode, static_cast<long>(c.Status));
            auto content = HttpClientExtensions::ReadContentJsonAs<GuiLogMessage>(response);
            co_return co_await std::move(content);
        }());
        // Ends the test here if no value came back, as the lines below dereference it.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Severity, "Error");
        EXPECT_EQ(read->Message, "Grüße 😀");
    }
}

TEST_F(JsonOverHttpTest, AnEmptyBodyGivesNoValueAndABodyOfTheWrongShapeFails) {
    const auto read = [&](std::string body) {
        _sink.PushResponse({200, std::move(body), {}});
        return Run([&]() -> asio::awaitable<std::optional<GuiLogMessage>> {
            auto send = _client.SendAsync({"GET", "log", {}, {}});
            auto response = co_await std::move(send);
            auto content = HttpClientExtensions::ReadContentJsonAs<GuiLogMessage>(response);
            co_return co_await std::move(content);
        }());
    };
    EXPECT_FALSE(read(""));
    // A byte order mark with nothing after it counts as an empty body, not as broken JSON.
    EXPECT_FALSE(read("\xEF\xBB\xBF"));
    // An array where an object is expected, then a number in a text field: both are valid JSON, so
    // it is the shape that is refused.
    EXPECT_THROW(read("[1,2]"), Parvel::Contracts::Json::JsonReadError);
    EXPECT_THROW(read(R"({"Message":1})"), Parvel::Contracts::Json::JsonReadError);
}

TEST_F(JsonOverHttpTest, ARequestWithoutAResponseFailsAndTheCallerKeepsRunningMeanwhile) {
    // A refused connection and an address that is none are errors of the awaiting caller.
    HttpClient refused("http://127.0.0.1:1/");
    EXPECT_THROW(Run(HttpClientExtensions::PutJsonAsync(refused, "x", Log("a"))), HttpRequestError);
    // Without a base address, "relative/only" cannot become a full URL, and this comes out as the
    // same error type as a refused connection.
    HttpClient noBase;
    EXPECT_THROW(Run(HttpClientExtensions::PutJsonAsync(noBase, "relative/only", Log("a"))),
                 HttpRequestError);

    // While the server holds a request unanswered, the caller's thread runs other work; the
    // request then fails at the client's time limit.
    _sink.SetStalled(true);
    HttpClient impatient(_sink.Endpoint(), 500ms);
    // Spawned directly, because Run would block this thread until the request had failed.
    auto pending = asio::co_spawn(Io(), HttpClientExtensions::PutJsonAsync(impatient, "/slow", Log("a")),
                                  asio::use_future);
    // Waits until the server has the request, so the work posted next really runs while the
    // request is in flight.
    ASSERT_TRUE(_sink.WaitForRequests(1));
    std::promise<std::thread::id> ran;
    asio::post(Io(), [&] { ran.set_value(std::this_thread::get_id()); });
    auto ranOn = ran.get_future();
    ASSERT_EQ(ranOn.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(ranOn.get(), CallerThread());
    // Still pending after the posted work has run, so the caller's thread was free during the
    // request. This has to be reached within the 500 ms limit.
    EXPECT_NE(pending.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    EXPECT_THROW(pending.get(), HttpRequestError);
}

TEST(HelpersTest, ErrorDocumentsGiveAnErrorWithItsInnerError) {
    // ERRORS becomes the error's message and errorMessage that of its inner error, whatever the
    // order of the members. Numbers and booleans turn into text, so 42 gives "42" and true gives
    // "True". A null ERRORS still gives an error, just one without a message: the loop asserts an
    // error for every row.
    const struct {
        const char* Json;
        std::optional<std::string> Message;  // of the error; absent: no error at all
        std::optional<std::string> Inner;
    } cases[]{
        {R"({"ERRORS":"x","errorMessage":"y"})", "x", "y"},
        {R"({"errorMessage":"y","other":[1],"ERRORS":"x"})", "x", "y"},
        {R"({"ERRORS":42,"errorMessage":true})", "42", "True"},
        {R"({"ERRORS":-1.5,"errorMessage":false})", "-1.5", "False"},
        {R"({"ERRORS":null,"errorMessage":"y"})", std::nullopt, "y"},
    };
    for (const auto& c : cases) {
        const auto error = Helpers::FromErrorsJson(std::string(c.Json));
        ASSERT_TRUE(error) << c.Json;
        EXPECT_EQ(error->Message(), c.Message) << c.Json;
        ASSERT_TRUE(error->InnerError()) << c.Json;
        EXPECT_EQ(error->InnerError()->Message(), c.Inner) << c.Json;
    }
    EXPECT_STREQ(Helpers::FromErrorsJson(std::string(R"({"ERRORS":"x","errorMessage":"y"})"))->what(), "x");

    // Both members must be there, spelled in exactly this case; otherwise the document is not an
    // error document and the result is empty, without an exception.
    for (const char* none :
         {R"({"ERRORS":"x"})", R"({"errorMessage":"y"})", R"({"errors":"x","errormessage":"y"})"})
        EXPECT_FALSE(Helpers::FromErrorsJson(std::string(none))) << none;

    // Input that is not a single JSON object throws, as "{} {}" does with its second document, and
    // so does an object or array as the value of either member.
    for (const char* bad : {"[1]", "\"text\"", "null", "{} {}", "not json",
                            R"({"ERRORS":{},"errorMessage":"y"})", R"({"ERRORS":"x","errorMessage":[]})"})
        EXPECT_THROW(Helpers::FromErrorsJson(std::string(bad)), std::invalid_argument) << bad;
    // Absent text is an invalid argument too, not a document without errors.
    EXPECT_THROW(Helpers::FromErrorsJson(std::nullopt), std::invalid_argument);
}
}  // namespace
