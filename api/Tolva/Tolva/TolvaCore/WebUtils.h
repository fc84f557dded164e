/// @file
/// WebUtils: how the library makes its HTTP clients, with the proxy taken from the
/// environment and, on request, bearer authorisation added to every request.
#pragma once

#include <TolvaCore/TolvaExport.h>

#include <cstddef>
#include <memory>
#include <string>

#include <cpprest/http_client.h>

namespace Varkel {
namespace Tolva {
namespace Rest {
class QxPlatformApi;
}  // namespace Rest

namespace WebUtils {

/// Makes an HTTP client for url with the HTTP library's default time-out (30 s per step).
/// Proxy, from the environment, as curl reads it:
/// - "https_proxy" (or "HTTPS_PROXY") for an https url when it is set and not empty;
///   otherwise "http_proxy" for every url. Unset or empty leaves the system default (no
///   proxy); exactly "auto" (lower case) selects automatic proxy discovery; anything else is
///   the proxy's URL, "http://" assumed when it has no scheme (only http proxies are
///   supported). User information in it ("http://user:pass@proxy:3128", percent-encoded) is
///   sent as Basic proxy credentials, on plain requests and on the CONNECT of an https tunnel,
///   and is never logged.
/// - "no_proxy" (or "NO_PROXY"), a list separated by commas or blanks: a url whose host is
///   listed (a host name, a domain suffix such as "example.com" or ".example.com", an IP
///   address, an address range such as "10.0.0.0/8" or "fd00::/8", or "*") goes direct.
/// When api is not empty, every request sent through the client gets the header
/// "Authorization: Bearer <token>" with the token text api holds at send time; the client keeps
/// only a weak reference to api, and sends without the header once api is gone.
/// For an https url the server's certificate must chain to a CA the process trusts (see
/// setTrustedCaFile) and name the url's host; both checks are always on. A handshake that
/// fails makes the request fail with web::http::http_exception whose text reads "TLS
/// handshake with <host>:<port> failed: " and the reason (for instance "the server's
/// certificate is not trusted (unable to get local issuer certificate)" or "the server's
/// certificate is not valid for the host name <host>"); nothing of the request is sent.
/// Through an HTTP proxy, HTTPS goes through a CONNECT tunnel.
/// Throws web::uri_exception for a malformed url or proxy value (its text names the variable,
/// never the value, which may carry credentials). Any thread.
TOLVA_EXPORT std::shared_ptr<web::http::client::http_client> createHttpClient(
    const std::wstring& url, const std::shared_ptr<Rest::QxPlatformApi>& api);

/// HTTPS connections made by the library (the API object's and the facade's clients) trust the
/// system's trust store (OpenSSL's default paths, on Debian /etc/ssl/certs) and, in addition,
/// the CA certificates of one PEM file:
///   1. the file given to setTrustedCaFile; else
///   2. the file named by the environment variable "TOLVA_CA_FILE", read when the first HTTPS
///      connection is opened (a file that cannot be used is reported once, at error level on
///      "TolvaCore.WebUtil", and the system's store alone is trusted).
/// Call it before the first request (before making the API object) so that every connection
/// uses it; a connection opened later uses the file in force when it opens. An empty path
/// goes back to the system's store alone. Throws Varkel::Zu::InvalidArgumentException when the
/// file cannot be read or holds no PEM certificate, and then keeps the trust in force.
/// There is no call to turn certificate or host-name verification off. Any thread.
TOLVA_EXPORT void setTrustedCaFile(const std::wstring& path);

/// The extra CA file in force (see setTrustedCaFile); empty when only the system's store is
/// trusted. Any thread.
TOLVA_EXPORT std::wstring trustedCaFile();

/// The HTTP library runs every request's socket work and every continuation on one shared pool
/// of threads per process. Its own default is 40 threads, which costs about 27 context switches
/// per request; this library sizes it, before it makes its first client, to:
///   1. the size given to setHttpThreadPoolSize, if the host called it first; else
///   2. the environment variable "TOLVA_HTTP_THREADS" (a number from 1 to 256), read once; else
///   3. kDefaultHttpThreads.
/// A host that initialised the pool itself (crossplat::threadpool::initialize_with_threads)
/// keeps its size; so does a process in which something else used the HTTP library first. In
/// both cases the library logs, once, a warning on "TolvaCore.WebUtil" that its size was not
/// applied.
///
/// The library's own work on the pool never waits: listeners run on the library's delivery
/// threads, not here (see MailboxListener and docs/threads.md), so any size from 1 up works
/// whatever the listeners do. A host that runs its own continuations on this pool must not
/// block in them either, and must not let go of the last reference to a QxPlatformApi there:
/// its destructor waits for requests that need the pool's threads.
/// Two threads: with no host code on the pool, 1, 2 and 4 threads all keep the library moving,
/// and 2 posts and delivers mail about as fast as the best of them on every measure taken
/// (bench/RESULTS.md, "HTTP thread pool size").
constexpr std::size_t kDefaultHttpThreads = 2;

/// Sets the pool size the library applies when it first makes a client (see above). Returns
/// true when the size will be applied, false (with a warning log line) when the library has
/// already settled the pool. Throws Varkel::Zu::InvalidArgumentException for 0. Any thread.
TOLVA_EXPORT bool setHttpThreadPoolSize(std::size_t threads);

/// Applies the pool size now, unless it was settled before: called by the library before every
/// client it makes, and by hosts that use the HTTP library themselves before any of their own
/// clients exist. Never throws. Any thread.
TOLVA_EXPORT void settleHttpThreadPool() noexcept;

}  // namespace WebUtils
}  // namespace Tolva
}  // namespace Varkel
