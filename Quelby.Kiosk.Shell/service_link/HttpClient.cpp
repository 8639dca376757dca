/*
 * Runs blocking curl transfers on a small thread pool and hands each outcome back to the awaiting
 * coroutine. SendAsync resolves the address, posts a job that calls Perform, and the job posts the
 * response or the exception to the coroutine's executor. Each transfer has its own curl handle, so
 * requests share just the pool and curl's one-time set-up.
 */
#include "Quelby.Kiosk.Shell/service_link/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <exception>
#include <mutex>

namespace Quelby::Kiosk::Shell::ServiceConnectors {

namespace {

namespace asio = boost::asio;

// If the set-up throws, the flag stays unset and the next caller tries again.
void InitializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw HttpRequestError("curl_global_init failed");
    });
}

// The threads that wait for responses: a few, so that one slow service does not hold up the rest.
asio::thread_pool& RequestThreads() {
    // curl, and OpenSSL under it, first: their exit-time cleanup, registered then, runs after the
    // pool's threads have ended and let go of their per-thread state.
    InitializeCurlOnce();
    // A fifth request at the same time waits in the queue; its time limit starts to count only
    // when its transfer does.
    static asio::thread_pool pool(4);
    return pool;
}

// Called once for each piece of the body that arrives. Returning another number than was offered
// would make curl abort the transfer.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Read position in a body that is borrowed, not copied, so the text must outlive the transfer.
struct Upload {
    const std::string* Content;
    std::size_t Offset = 0;
};

// With a buffer of 65536 bytes, a body of 100000 goes out as 65536 and then 34464; a further call
// returns 0, which curl takes as the end.
std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t length = std::min(size * count, upload->Content->size() - upload->Offset);
    upload->Content->copy(buffer, length, upload->Offset);
    upload->Offset += length;
    return length;
}

// Blocks the calling thread until the transfer ends. The handle and header list are freed on every
// way out, also when an error is thrown.
HttpResponse Perform(const HttpRequest& request, const std::string& uri, std::chrono::milliseconds timeout) {
    InitializeCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) throw HttpRequestError("Could not create an HTTP request");
    CURL* curl = easy.get();
    HttpResponse response;
    Upload upload{&request.Content};

    curl_slist* headers = nullptr;
    if (!request.ContentType.empty())
        headers = curl_slist_append(headers, ("Content-Type: " + request.ContentType).c_str());
    // No "Expect: 100-continue" round trip before the body.
    headers = curl_slist_append(headers, "Expect:");
    // curl keeps just the pointer to this list, so the owner has to live until curl_easy_perform
    // has returned.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

    curl_easy_setopt(curl, CURLOPT_URL, uri.c_str());
    // ResolveUri accepts any scheme; an address with another one than these two fails in
    // curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time limits, which would be unsafe with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Covers the whole transfer, connecting included; curl takes 0 as no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.Method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // A body of its own length for every other method: PUT and POST alike.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // The upload option alone would send PUT; this replaces the method word and leaves the
        // body handling as it is.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        // Knowing the size, curl can announce the length up front; an empty body is announced as
        // 0.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.Content.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.Content);

    const CURLcode result = curl_easy_perform(curl);
    // A status such as 404 or 500 still counts as CURLE_OK here and is returned as a response.
    if (result != CURLE_OK)
        throw HttpRequestError("The HTTP request to '" + uri + "' failed: " + curl_easy_strerror(result));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.StatusCode);
    // The text belongs to the curl handle, so it is copied before the handle is freed; it stays
    // null when the response has no such header.
    char* contentType = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr)
        response.ContentType = contentType;
    return response;
}

}  // namespace

HttpClient::HttpClient(std::string baseAddress, std::chrono::milliseconds timeout)
    : _baseAddress(std::move(baseAddress)), _timeout(timeout) {}

// An absolute address ignores the base. Otherwise the last path segment of the base is replaced:
// "items" against a base ending in "/api/" gives "/api/items", but against "/api" it gives
// "/items". With an empty base a relative address throws.
std::string HttpClient::ResolveUri(const std::string& requestUri) const {
    const auto absolute = boost::urls::parse_absolute_uri(requestUri);
    if (absolute) return std::string(absolute->buffer());
    const auto base = boost::urls::parse_absolute_uri(_baseAddress);
    const auto relative = boost::urls::parse_uri_reference(requestUri);
    if (!base || !relative)
        throw HttpRequestError("An invalid request URI was provided: '" + requestUri + "'");
    boost::urls::url resolved;
    if (const auto result = boost::urls::resolve(*base, *relative, resolved); !result)
        throw HttpRequestError("An invalid request URI was provided: '" + requestUri + "'");
    return std::string(resolved.buffer());
}

asio::awaitable<std::shared_ptr<HttpResponse>> HttpClient::SendAsync(HttpRequest request) const {
    const std::string uri = ResolveUri(request.RequestUri);
    const auto timeout = _timeout;
    // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary's captures twice.
    auto initiation = [&request, &uri, timeout](auto handler) {
        // Taken before the handler is moved into the job, and held so that the caller's context
        // keeps running while the request is under way.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(RequestThreads(), [request = std::move(request), uri, timeout,
                                      handler = std::move(handler), work = std::move(work)]() mutable {
            std::exception_ptr error;
            std::shared_ptr<HttpResponse> response;
            // An exception leaving a pool job would end the process, so it is carried across and
            // thrown again at the co_await.
            try {
                response = std::make_shared<HttpResponse>(Perform(request, uri, timeout));
            } catch (...) {
                error = std::current_exception();
            }
            // Posting, rather than calling the handler here, makes the coroutine resume on its own
            // executor and frees this pool thread for the next request.
            asio::post(work.get_executor(),
                       [handler = std::move(handler), error, response = std::move(response)]() mutable {
                           std::move(handler)(error, std::move(response));
                       });
            // Only now: the caller's context cannot run out of work, and end, while this thread is
            // still handing the result over to it.
            work.reset();
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, std::shared_ptr<HttpResponse>)>(
        initiation, asio::use_awaitable);
}

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
