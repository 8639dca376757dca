/*
 * Fetches the final status code of an address with libcurl, on one background thread that drives
 * the transfers of a client. GetStatusCodeAsync turns the awaiting coroutine into a handler and
 * gives it to Worker::Start, which queues a Transfer under the mutex and wakes the thread. Run
 * takes the queue, Begin sets up one hop, the curl callbacks note the Location header and stop at
 * the body, and OnDone ends the transfer or starts its next hop. A transfer ends through Complete,
 * which posts the result to the caller's executor. On shutdown, Run fails whatever is still queued
 * or running.
 */
#include "Quelby.Kiosk.Shell/platform/CurlHttpClient.h"
#include "Quelby.Kiosk.Shell/platform/ServiceTrust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Quelby::Kiosk::Shell::Platform {

namespace asio = boost::asio;

namespace {

using Handler = asio::any_completion_handler<void(std::exception_ptr, int)>;
using Clock = std::chrono::steady_clock;

// curl_global_init works on the whole process, so all clients share one call. If it throws, the
// flag stays unset and the next client tries again.
void InitializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("curl_global_init failed");
    });
}

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;

// Reads every certificate of a PEM file; an error text when there is none to read.
std::vector<Certificate> ReadCertificates(const std::string& path, std::string& error) {
    std::vector<Certificate> certificates;
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!file) {
        error = "Cannot read the CA file '" + path + "'.";
        return certificates;
    }
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate);
    }
    // The loop ends on a failed read, which is also how the end of the file shows, and that leaves
    // an entry in this thread's OpenSSL error queue. Clearing it keeps a later OpenSSL call from
    // seeming to have failed.
    ERR_clear_error();
    if (certificates.empty()) error = "The CA file '" + path + "' holds no PEM certificate.";
    return certificates;
}

// Other 3xx codes, such as 300 and 304, are not followed: OnDone hands them to the caller as the
// result.
bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

CurlHttpClientOptions CurlHttpClientOptions::FromEnvironment() {
    CurlHttpClientOptions options;
    // A variable that is unset and one that is set but empty both leave ExtraCaFile empty, so the
    // Worker reads no file.
    if (const char* file = std::getenv(ServiceCaFileVariable); file != nullptr) options.ExtraCaFile = file;
    return options;
}

class CurlHttpClient::Worker {
public:
    // The thread starts last, because Run uses the multi handle and the CA members from then on. A
    // CA file without a usable certificate does not throw here: its error text stays in _caError,
    // and Begin fails each request with it.
    Worker(std::shared_ptr<const CookieJar> cookies, CurlHttpClientOptions options)
        : _cookies(std::move(cookies)), _options(std::move(options)) {
        InitializeCurlOnce();
        if (!_options.ExtraCaFile.empty()) _extraCas = ReadCertificates(_options.ExtraCaFile, _caError);
        _multi = curl_multi_init();
        if (_multi == nullptr) throw std::runtime_error("Could not create the HTTP client.");
        _thread = std::thread([this] { Run(); });
    }

    // The order matters: the flag is set before the wake-up so that Run sees it, and the join
    // waits until Run has detached and freed its transfers. Only then may the multi handle be
    // cleaned up.
    ~Worker() {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        curl_multi_wakeup(_multi);
        _thread.join();
        curl_multi_cleanup(_multi);
    }

    void Start(std::string uri, Handler handler, asio::any_io_executor work) {
        // The deadline is fixed when the request is made, so time spent in the queue counts
        // towards TotalTimeout.
        auto transfer = std::make_unique<Transfer>(std::move(uri), std::move(handler), std::move(work),
                                                   Clock::now() + _options.TotalTimeout);
        bool stopping = false;
        {
            std::lock_guard lock(_mutex);
            stopping = _stopping;
            if (!stopping) _incoming.push_back(std::move(transfer));
        }
        // The transfer was moved into the queue only if the client was still open, so it is still
        // valid here. It is completed after the lock is released, so no executor code runs under
        // the mutex.
        if (stopping) {
            Complete(*transfer, Failure("The HTTP client was closed."), 0);
            return;
        }
        // curl_multi_wakeup may be called from another thread while the worker polls. It ends the
        // current poll, or makes the next one return at once, so a new request need not wait out
        // the 1000 ms.
        curl_multi_wakeup(_multi);
    }

private:
    struct Transfer {
        // Asio 1.81's any_completion_handler recurses without end on move assignment: construct only.
        Transfer(std::string url, Handler completion, asio::any_io_executor work, Clock::time_point deadline)
            : Url(std::move(url)),
              Completion(std::move(completion)),
              Work(std::move(work)),
              Deadline(deadline) {}
        // While a hop runs, curl holds raw pointers to this object and to its Error buffer, so its
        // address must not change. Moving the owning unique_ptr from the queue to _running leaves
        // it in place.
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        std::string Url;
        Handler Completion;
        asio::any_io_executor Work;  // keeps the caller's context running until the result is there
        Clock::time_point Deadline;
        int Redirects = 0;
        CURL* Easy = nullptr;
        std::string Cookie;
        std::string Location;  // of the response being read
        bool BodyStarted = false;
        char Error[CURL_ERROR_SIZE] = {};

        ~Transfer() {
            if (Easy != nullptr) curl_easy_cleanup(Easy);
        }
    };

    static std::exception_ptr Failure(std::string message) {
        return std::make_exception_ptr(std::runtime_error(std::move(message)));
    }

    // Call this once per transfer, since it moves the handler and the executor out. Posting keeps
    // the coroutine from resuming on the worker thread.
    static void Complete(Transfer& transfer, std::exception_ptr error, int status) {
        auto work = std::move(transfer.Work);
        asio::post(work, [completion = std::move(transfer.Completion), error = std::move(error),
                          status]() mutable { std::move(completion)(std::move(error), status); });
    }

    // The status line and headers are all the check needs: stop at the first byte of the body,
    // so a large or endless body is never read.
    static std::size_t StopAtBody(char*, std::size_t, std::size_t, void* user) {
        // Returning 0 for a non-empty block makes curl end the transfer with CURLE_WRITE_ERROR.
        // The flag lets OnDone tell this intended stop from a real failure.
        static_cast<Transfer*>(user)->BodyStarted = true;
        return 0;
    }

    static std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        // A new status line (after an interim 100 response, say) starts a new header block.
        if (line.starts_with("HTTP/")) transfer->Location.clear();
        // The name is lower case and the received characters are folded to match, so "LOCATION:"
        // is found too. From "Location: /login" and its line end, the trimming below leaves
        // "/login".
        constexpr std::string_view name = "location:";
        if (line.size() > name.size() &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            line.remove_prefix(name.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
                line.remove_suffix(1);
            transfer->Location = std::string(line);
        }
        // Any other count would make curl abort the transfer.
        return size * count;
    }

    // The absolute address of a Location header, relative ones read against the request's URL.
    static std::optional<std::string> Resolve(const std::string& base, const std::string& location) {
        // The base must be an absolute address, while the reference may be a mere path: with the
        // base path /a/b, the location "c" gives /a/c and "/c" gives /c.
        const auto baseUrl = boost::urls::parse_uri(base);
        const auto reference = boost::urls::parse_uri_reference(location);
        if (!baseUrl || !reference) return std::nullopt;
        boost::urls::url target;
        if (!boost::urls::resolve(*baseUrl, *reference, target)) return std::nullopt;
        target.remove_fragment();
        return std::string(target.buffer());
    }

    // curl calls this when it prepares a TLS context, after loading its usual CAs, so these come
    // on top of them. The store takes its own reference to each certificate, and _extraCas stays
    // the owner for later contexts.
    static CURLcode AddExtraCas(CURL*, void* sslContext, void* user) {
        auto* worker = static_cast<Worker*>(user);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        for (const auto& certificate : worker->_extraCas) X509_STORE_add_cert(store, certificate.get());
        ERR_clear_error();  // a certificate already in the store is not an error
        return CURLE_OK;
    }

    // Sets up one hop of the transfer for its current URL; false with the failure given.
    bool Begin(Transfer& transfer) {
        if (!_caError.empty()) {
            Complete(transfer, Failure(_caError), 0);
            return false;
        }
        // The cast drops fractions: 0.4 ms left becomes 0 and fails below. That check also matters
        // for CURLOPT_TIMEOUT_MS, where 0 would mean no limit.
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(transfer.Deadline - Clock::now());
        if (remaining.count() <= 0) {
            Complete(transfer, Failure("The request for " + transfer.Url + " ran out of time."), 0);
            return false;
        }
        if (transfer.Easy == nullptr) transfer.Easy = curl_easy_init();
        if (transfer.Easy == nullptr) {
            Complete(transfer, Failure("Could not create an HTTP request."), 0);
            return false;
        }
        CURL* easy = transfer.Easy;
        // The handle is reused from hop to hop, and the reset drops the previous hop's options.
        // Without it, an address that has no cookies would still be sent the last hop's Cookie
        // header, because that option is set only when there is one.
        curl_easy_reset(easy);
        transfer.BodyStarted = false;
        transfer.Location.clear();
        transfer.Error[0] = '\0';
        transfer.Cookie = _cookies->CookieHeaderFor(transfer.Url);

        curl_easy_setopt(easy, CURLOPT_URL, transfer.Url.c_str());
        // Each redirect passes through here as well, so one that leads to another scheme fails.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        // curl must report the redirect itself, so that OnDone can start a new hop with the
        // cookies of the new address.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Quelby.Kiosk.Shell");
        // At least 1, because curl reads 0 as its own default connect timeout.
        curl_easy_setopt(
            easy, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, _options.ConnectTimeout.count())));
        // Each hop gets what is left of the total: with 30 s in all and 12 s used by the first
        // hop, the second gets 18000.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!_extraCas.empty()) {
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCas);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
        }
        if (!transfer.Cookie.empty()) curl_easy_setopt(easy, CURLOPT_COOKIE, transfer.Cookie.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &StopAtBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReadHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.Error);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);

        if (curl_multi_add_handle(_multi, easy) != CURLM_OK) {
            Complete(transfer, Failure("Could not start the HTTP request."), 0);
            return false;
        }
        return true;
    }

    // One hop has ended: the result, or the next hop of a redirect. True when a hop was started.
    bool OnDone(CURL* easy, CURLcode outcome) {
        // The handle must leave the multi handle before Begin can add it again or the Transfer's
        // destructor can free it.
        curl_multi_remove_handle(_multi, easy);
        auto found = _running.find(easy);
        // From here this function owns the transfer: each return that does not put it back into
        // _running destroys it along with its easy handle.
        auto transfer = std::move(found->second);
        _running.erase(found);

        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // A stop at the body counts as an answer, since the status and headers were complete by
        // then. A write error without BodyStarted, or a status of 0, does not.
        const bool answered =
            (outcome == CURLE_OK || (outcome == CURLE_WRITE_ERROR && transfer->BodyStarted)) && status > 0;
        if (!answered) {
            Complete(*transfer,
                     Failure(transfer->Error[0] != '\0' ? transfer->Error : curl_easy_strerror(outcome)), 0);
            return false;
        }
        if (!IsRedirect(status) || transfer->Location.empty()) {
            Complete(*transfer, nullptr, static_cast<int>(status));
            return false;
        }
        const auto next = Resolve(transfer->Url, transfer->Location);
        if (!next) {
            Complete(*transfer,
                     Failure("The redirect from " + transfer->Url +
                             " leads to an unreadable address: " + transfer->Location),
                     0);
            return false;
        }
        // With a limit of 10, the tenth redirect is still followed and the eleventh fails.
        if (++transfer->Redirects > _options.MaxRedirects) {
            Complete(*transfer,
                     Failure("More than " + std::to_string(_options.MaxRedirects) +
                             " redirects, the last to " + *next + "."),
                     0);
            return false;
        }
        transfer->Url = *next;
        // Begin has already completed the transfer when it returns false, so it is simply dropped
        // here.
        if (!Begin(*transfer)) return false;
        _running.emplace(easy, std::move(transfer));
        return true;
    }

    void Run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> incoming;
            {
                std::lock_guard lock(_mutex);
                if (_stopping) break;
                incoming.swap(_incoming);
            }
            bool started = false;
            for (auto& transfer : incoming) {
                if (!Begin(*transfer)) continue;
                CURL* easy = transfer->Easy;
                _running.emplace(easy, std::move(transfer));
                started = true;
            }
            int active = 0;
            curl_multi_perform(_multi, &active);
            int queued = 0;
            // Removing the handle in OnDone invalidates the message, so the handle and the result
            // are passed by value.
            while (CURLMsg* message = curl_multi_info_read(_multi, &queued)) {
                if (message->msg == CURLMSG_DONE)
                    started |= OnDone(message->easy_handle, message->data.result);
            }
            // A hop that was just added needs a perform before there is anything to wait for.
            if (!started) curl_multi_poll(_multi, nullptr, 0, 1000, nullptr);
        }

        // Start refuses new transfers once _stopping is set, so this swap takes the last that were
        // queued.
        std::deque<std::unique_ptr<Transfer>> incoming;
        {
            std::lock_guard lock(_mutex);
            incoming.swap(_incoming);
        }
        for (auto& [easy, transfer] : _running) {
            // Detached first, because clearing _running frees the easy handles.
            curl_multi_remove_handle(_multi, easy);
            Complete(*transfer, Failure("The HTTP client was closed."), 0);
        }
        _running.clear();
        for (auto& transfer : incoming) Complete(*transfer, Failure("The HTTP client was closed."), 0);
    }

    std::shared_ptr<const CookieJar> _cookies;
    CurlHttpClientOptions _options;
    std::vector<Certificate> _extraCas;
    std::string _caError;
    CURLM* _multi = nullptr;

    // Guards _incoming and _stopping, the state that callers' threads share with the worker.
    std::mutex _mutex;
    std::deque<std::unique_ptr<Transfer>> _incoming;
    bool _stopping = false;

    // Worker thread only.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> _running;
    std::thread _thread;
};

CurlHttpClient::CurlHttpClient(std::shared_ptr<const CookieJar> cookies, CurlHttpClientOptions options)
    : _worker(std::make_unique<Worker>(std::move(cookies), std::move(options))) {}

// Defined here because the unique_ptr needs the complete Worker type to delete it.
CurlHttpClient::~CurlHttpClient() = default;

asio::awaitable<int> CurlHttpClient::GetStatusCodeAsync(std::string uri) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, int)>(
        [worker = _worker.get()](auto handler, std::string target) {
            // Tracked work keeps the caller's context from running out of work while the request
            // is on the other thread. The Transfer holds it until Complete.
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            worker->Start(std::move(target), Handler(std::move(handler)),
                          asio::any_io_executor(std::move(work)));
        },
        asio::use_awaitable, std::move(uri));
}

}  // namespace Quelby::Kiosk::Shell::Platform
