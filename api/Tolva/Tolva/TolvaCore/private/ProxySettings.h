// ProxySettings: which proxy a client for a given platform URL goes through, read from the
// environment the way curl reads it.
//
// - "https_proxy" (or "HTTPS_PROXY") for an https URL when it is set and not empty; otherwise
//   "http_proxy" for every URL (so a process that sets only "http_proxy" sends everything
//   through it). "HTTP_PROXY" in capitals is not read: CGI programs get it from the client.
// - Unset or empty: the system's default (no proxy). Exactly "auto": automatic discovery.
// - A value without a scheme ("proxy:3128") is taken as "http://proxy:3128". Any other scheme
//   than http is refused: the HTTP library speaks only to HTTP proxies.
// - User information in the value ("http://user:pass@proxy:3128", percent-encoded as in a
//   URL) is sent as Basic proxy credentials, on plain requests and on the CONNECT of an HTTPS
//   tunnel; it is never logged and never part of an exception's text.
// - "no_proxy" (or "NO_PROXY"): a list separated by commas or blanks of host names, domain
//   suffixes (".example.com" or "example.com" both match example.com and its subdomains), IP
//   addresses, IPv4 and IPv6 address ranges ("10.0.0.0/8"), or "*" for every host; a port
//   after an entry is ignored. A URL whose host matches goes direct.
#pragma once

#include <optional>
#include <string>

#include <cpprest/base_uri.h>
#include <cpprest/http_client.h>

namespace Varkel {
namespace Tolva {
namespace ProxySettings {

// What a client for one URL is to use.
struct Choice {
    enum class Mode { SystemDefault, AutoDiscovery, Direct, Given };
    Mode mode = Mode::SystemDefault;
    // Mode::Given: the proxy, without user information.
    std::optional<web::uri> address;
    // Mode::Given with user information: the decoded user name and password.
    std::optional<web::credentials> credentials;
    // The variable the proxy came from ("http_proxy", "https_proxy", ...); empty otherwise.
    std::string variable;
};

// The choice for a client of target, from the environment. Throws web::uri_exception (whose
// text names the variable, never its value) for a value that is not a usable proxy URL.
Choice forTarget(const web::uri& target);

// True when host (as in a URL, IPv6 addresses in brackets or not) is matched by the
// "no_proxy" list.
bool bypassed(const std::string& host, const std::string& noProxyList);

// "Basic " and the Base64 of "user:password".
std::string basicAuthorization(const web::credentials& credentials);

// The HTTP library's form of choice.
web::web_proxy toWebProxy(const Choice& choice);

}  // namespace ProxySettings
}  // namespace Tolva
}  // namespace Varkel
