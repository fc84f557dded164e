// The library behind what real deployments put in front of a platform: servers that close
// idle kept-alive connections or close after N requests, long polls that are held the full
// 30 s, answers whose body trickles in, proxies that want credentials and answer with HTML
// pages, no_proxy and https_proxy; and the kind every failure carries.
#include "ForwardProxy.h"
#include "MailTestSupport.h"
#include "ModelTestSupport.h"

#include <TolvaCore/PlatformHttpException.h>
#include <TolvaCore/PlatformReplyError.h>
#include <TolvaCore/PlatformRequestError.h>
#include <TolvaCore/RequestFailure.h>
#include <TolvaCore/WebUtils.h>

#include <ZuCore/StringConversion.h>

#include <chrono>
#include <string>
#include <thread>

#include <qxpemu/ConnectionPolicy.h>

namespace TolvaRestTest {
namespace {

using Varkel::Tolva::Rest::PlatformHttpException;
using Varkel::Tolva::Rest::PlatformReplyError;
using Varkel::Tolva::Rest::PlatformRequestError;
using Varkel::Tolva::Rest::RequestFailure;
using Varkel::Zu::narrow;
using Varkel::Zu::widen;
using Kind = RequestFailure::Kind;
using SteadyClock = std::chrono::steady_clock;
namespace WebUtils = Varkel::Tolva::WebUtils;

constexpr const char* kMailboxPath = "/notifications/api/v1/mailbox";

std::string base64(const std::string& text) {
    static const char* const alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (i + 1 == text.size()) {
        const unsigned n = static_cast<unsigned char>(text[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// A rule whose answer's body comes one byte every `intervalMs`.
qxpemu::FaultRule trickleRule(const std::string& method, const std::string& path, int status,
                              std::size_t bodyBytes, int intervalMs) {
    qxpemu::FaultRule rule;
    rule.method = method;
    rule.pathPattern = path;
    rule.status = status;
    rule.body = std::string(bodyBytes, 'x');
    rule.trickleChunkBytes = 1;
    rule.trickleIntervalMs = intervalMs;
    rule.times = -1;
    return rule;
}

// --- Kept-alive connections that the server closes ---------------------------------------

class IdleCloseTest : public MailTest {
  protected:
    static qxpemu::EmulatorOptions idleOptions() {
        qxpemu::EmulatorOptions options = MailTest::options();
        options.connections.idleCloseMs = 300;
        return options;
    }
    IdleCloseTest() : MailTest(idleOptions()) {}

    // Waits until the emulator has no connection open: it closed every idle one.
    bool waitForNoConnection() {
        return waitUntil([&] { return emulator_.connectionCounts().open == 0; });
    }
};

TEST_F(IdleCloseTest, APostAfterTheServerClosedTheIdleConnectionGoesThrough) {
    auto api = makeApi();
    for (int i = 0; i < 10; ++i) {
        // Each post follows the close of every connection: one kept by the client since the
        // last request is closed on the server's side, and the post finds that out as it
        // writes.
        ASSERT_TRUE(waitForNoConnection()) << "round " << i;
        ASSERT_NO_THROW(api->postNotification(L"idle/close", L"n" + std::to_wstring(i), 0))
            << "round " << i;
    }
    EXPECT_EQ(requestsTo("POST", kNotificationsPath).size(), 10u);
    const auto stats = api->statistics();
    EXPECT_EQ(stats.postsFailed, 0u);
    // Written on a closed connection and sent again on a new one: each post reached the
    // platform once (above), and the sending again was counted.
    EXPECT_GE(stats.requestsSentAgain, 1u);
    EXPECT_GE(emulator_.connectionCounts().closedIdle, 5u);
}

TEST_F(IdleCloseTest, HeartbeatsAfterIdleClosesAllGoThrough) {
    auto api = makeApi();
    auto service = completeServiceInfo();
    api->registerService(service);
    // Every heartbeat, 5 s apart, finds its connection closed after 300 ms.
    ASSERT_TRUE(
        waitUntil([&] { return api->statistics().heartbeatsSent >= 3; }, std::chrono::seconds(30)));
    const auto stats = api->statistics();
    EXPECT_EQ(stats.heartbeatsFailed, 0u);
    EXPECT_GE(stats.requestsSentAgain, 1u);
    EXPECT_GE(emulator_.connectionCounts().closedIdle, 2u);
}

TEST_F(MailTest, RequestsGoThroughWhenTheServerClosesAfterEachRequestUnannounced) {
    qxpemu::ConnectionPolicy policy;
    policy.maxRequestsPerConnection = 2;
    policy.announceClose = false;
    emulator_.setConnectionPolicy(policy);
    auto api = makeApi();
    for (int i = 0; i < 20; ++i) {
        ASSERT_NO_THROW(api->postNotification(L"close/after", L"n" + std::to_wstring(i), 0))
            << "post " << i;
    }
    EXPECT_EQ(requestsTo("POST", kNotificationsPath).size(), 20u);
    EXPECT_GE(emulator_.connectionCounts().closedAfterRequests, 5u);
    EXPECT_EQ(api->statistics().postsFailed, 0u);
}

// --- Long polls held the platform's whole wait -------------------------------------------

class FullPollWaitTest : public MailTest {
  protected:
    static qxpemu::EmulatorOptions fullWait() {
        qxpemu::EmulatorOptions options = testEmulatorOptions();
        options.maxPollSeconds = 30;
        return options;
    }
    FullPollWaitTest() : MailTest(fullWait()) {}
};

TEST_F(FullPollWaitTest, AnIdleMailboxEndsItsPollsWith204OnOneConnection) {
    const LogRecords records;
    auto api = makeApi();
    auto [mailbox, listener] = listening(*api, L"idle/mailbox");
    ASSERT_EQ(waitForPolls(*mailbox, 1).size(), 1u);
    const std::size_t connectionsAtFirstPoll = emulator_.connectionCounts().accepted;

    // Two whole waits of 30 s: each poll ends with the platform's 204, not the client's
    // time-out, and the next goes out on the same kept-alive connection.
    ASSERT_TRUE(
        waitUntil([&] { return api->statistics().pollsEmpty >= 2; }, std::chrono::seconds(75)));
    const auto stats = api->statistics();
    EXPECT_EQ(stats.pollsTransportFailures, 0u);
    EXPECT_EQ(stats.pollsEmpty, 2u);
    EXPECT_EQ(waitForPolls(*mailbox, 3).size(), 3u);
    EXPECT_EQ(emulator_.connectionCounts().accepted, connectionsAtFirstPoll);
    for (const auto& record : records.records()) {
        EXPECT_NE(record.level, "error") << narrow(record.message);
    }
    EXPECT_EQ(listener->count(), 0u);
    api->deleteMailbox(mailbox);
}

// --- An overall bound on every request ----------------------------------------------------

class TrickleTest : public MailTest {
  protected:
    TrickleTest() : limit_("TOLVA_REQUEST_TIME_LIMIT_MS", "1500") {}
    ScopedEnv limit_;
};

TEST_F(TrickleTest, ATokenAnswerThatTricklesEndsAtTheLimitAsTimedOut) {
    auto api = makeApi();
    ASSERT_FALSE(api->getCurrentToken().accessToken.empty());
    EXPECT_EQ(api->requestTimeLimit(), std::chrono::milliseconds(1500));
    // 200 bytes at one per 500 ms would take 100 s; every byte restarts the step time-out.
    emulator_.addFault(trickleRule("POST", kTokenPath, 200, 200, 500));
    const auto started = SteadyClock::now();
    try {
        api->getToken();
        ADD_FAILURE() << "the token request succeeded";
    } catch (const PlatformRequestError& e) {
        EXPECT_EQ(e.kind(), Kind::TimedOut);
        EXPECT_EQ(std::string(e.what()),
                  "No complete answer within 1500 ms; the request was abandoned.");
    }
    EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(20));
}

TEST_F(TrickleTest, APostsErrorBodyThatTricklesEndsAtTheLimit) {
    auto api = makeApi();
    emulator_.addFault(trickleRule("POST", kNotificationsPath, 500, 200, 500));
    try {
        api->postNotification(L"trickle/post", L"c", 0);
        ADD_FAILURE() << "the post succeeded";
    } catch (const PlatformRequestError& e) {
        EXPECT_EQ(e.kind(), Kind::TimedOut);
    }
}

TEST_F(TrickleTest, AMailboxCreationThatTricklesEndsAtTheLimit) {
    auto api = makeApi();
    qxpemu::FaultRule rule = trickleRule("POST", kMailboxPath, 0, 0, 500);
    emulator_.addFault(rule);
    try {
        api->createMailbox(newMailbox(), L"trickle/create");
        ADD_FAILURE() << "the creation succeeded";
    } catch (const PlatformRequestError& e) {
        EXPECT_EQ(e.kind(), Kind::TimedOut);
    }
}

TEST_F(TrickleTest, TheDestructorReturnsWhileTheHeartbeatPassReadsATricklingRenewal) {
    const DebugLogTail log;
    auto api = makeApi();
    auto service = completeServiceInfo();
    api->registerService(service);
    // The next pass renews the token (none is due, so the token is cleared first) and meets the
    // trickling answer, holding the object lock.
    emulator_.addFault(trickleRule("POST", kTokenPath, 200, 200, 500));
    const std::size_t tokenRequests = tokenRequestCount();
    api->clearToken();
    ASSERT_TRUE(waitUntil([&] { return tokenRequestCount() > tokenRequests; }));
    const std::weak_ptr<QxPlatformApi> left = api;
    const auto started = SteadyClock::now();
    api.reset();
    EXPECT_TRUE(left.expired());
    EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(log.countLinesStartingWith("TRACE: It took "), 1u);
}

TEST(RequestTimeLimit, OutsideItsRangeIsRefused) {
    const ScopedEnv noProxy("http_proxy", std::nullopt);
    auto api = makeUnreachableApi();
    EXPECT_EQ(api->requestTimeLimit(), std::chrono::milliseconds(60000));
    EXPECT_THROW(api->setRequestTimeLimit(std::chrono::milliseconds(99)),
                 Varkel::Zu::InvalidArgumentException);
    EXPECT_THROW(api->setRequestTimeLimit(std::chrono::hours(2)),
                 Varkel::Zu::InvalidArgumentException);
    api->setRequestTimeLimit(std::chrono::milliseconds(2500));
    EXPECT_EQ(api->requestTimeLimit(), std::chrono::milliseconds(2500));
}

// --- Proxies as curl reads them -----------------------------------------------------------

const std::wstring kHttpUrl = L"http://api.platform.example:8080/base";
const std::wstring kHttpsUrl = L"https://api.platform.example/base";

class ProxyEnvironment : public ::testing::Test {
  protected:
    ScopedEnv http_{"http_proxy", std::nullopt};
    ScopedEnv https_{"https_proxy", std::nullopt};
    ScopedEnv httpsUpper_{"HTTPS_PROXY", std::nullopt};
    ScopedEnv noProxy_{"no_proxy", std::nullopt};
    ScopedEnv noProxyUpper_{"NO_PROXY", std::nullopt};

    static web::web_proxy proxyFor(const std::wstring& url) {
        return WebUtils::createHttpClient(url, nullptr)->client_config().proxy();
    }
};

TEST_F(ProxyEnvironment, AValueWithoutASchemeIsAnHttpProxy) {
    const ScopedEnv proxy("http_proxy", "127.0.0.1:3128");
    const auto chosen = proxyFor(kHttpUrl);
    ASSERT_TRUE(chosen.is_specified());
    EXPECT_EQ(chosen.address().scheme(), "http");
    EXPECT_EQ(chosen.address().host(), "127.0.0.1");
    EXPECT_EQ(chosen.address().port(), 3128);
}

TEST_F(ProxyEnvironment, CredentialsInTheValueAreForTheTunnelOfAnHttpsUrl) {
    const ScopedEnv proxy("http_proxy", "http://alice:p%40ss%3Aword@proxy.example:3128");
    // An https tunnel's CONNECT carries them: the HTTP library holds them.
    const auto tunnel = proxyFor(kHttpsUrl);
    ASSERT_TRUE(tunnel.credentials().is_set());
    EXPECT_EQ(tunnel.credentials().username(), "alice");
    // The copy the HTTP library hands out is the caller's to free.
    const std::unique_ptr<std::string> password(tunnel.credentials()._internal_decrypt().release());
    EXPECT_EQ(*password, "p@ss:word");
    // The address itself carries no user information.
    EXPECT_EQ(tunnel.address().user_info(), "");
    EXPECT_EQ(tunnel.address().host(), "proxy.example");
    // Plain requests get their Proxy-Authorization header from the library (see the
    // authenticating proxy below): the HTTP library does not hold them.
    EXPECT_FALSE(proxyFor(kHttpUrl).credentials().is_set());
}

TEST_F(ProxyEnvironment, HttpsProxyIsForHttpsUrlsAndHttpProxyForTheRest) {
    const ScopedEnv plain("http_proxy", "http://plain.proxy:3128");
    const ScopedEnv secure("https_proxy", "http://secure.proxy:3129");
    EXPECT_EQ(proxyFor(kHttpsUrl).address().host(), "secure.proxy");
    EXPECT_EQ(proxyFor(kHttpUrl).address().host(), "plain.proxy");
}

TEST_F(ProxyEnvironment, HttpsProxyInCapitalsCountsToo) {
    const ScopedEnv secure("HTTPS_PROXY", "secure.proxy:3129");
    EXPECT_EQ(proxyFor(kHttpsUrl).address().host(), "secure.proxy");
    EXPECT_TRUE(proxyFor(kHttpUrl).is_default());
}

TEST_F(ProxyEnvironment, HttpProxyAloneServesHttpsUrlsToo) {
    const ScopedEnv plain("http_proxy", "http://plain.proxy:3128");
    EXPECT_EQ(proxyFor(kHttpsUrl).address().host(), "plain.proxy");
}

TEST_F(ProxyEnvironment, NoProxyListsHostsDomainsAddressesAndRanges) {
    const ScopedEnv plain("http_proxy", "http://plain.proxy:3128");
    struct Case {
        const char* list;
        const wchar_t* url;
        bool direct;
    };
    const Case cases[] = {
        {"api.platform.example", kHttpUrl.c_str(), true},
        {"platform.example", kHttpUrl.c_str(), true},
        {".platform.example", kHttpUrl.c_str(), true},
        {"form.example", kHttpUrl.c_str(), false},
        {"other.example, api.platform.example:8080", kHttpUrl.c_str(), true},
        {"*", kHttpUrl.c_str(), true},
        {"10.1.2.3", L"http://10.1.2.3:8090", true},
        {"10.0.0.0/8", L"http://10.1.2.3:8090", true},
        {"10.0.0.0/16", L"http://10.1.2.3:8090", false},
        {"::1", L"http://[::1]:8090", true},
        {"fd00::/8", L"http://[fd12::5]:8090", true},
        {"localhost", L"http://127.0.0.1:8090", false},
    };
    for (const auto& c : cases) {
        const ScopedEnv noProxy("no_proxy", c.list);
        EXPECT_EQ(proxyFor(c.url).is_disabled(), c.direct) << c.list << " " << narrow(c.url);
    }
    const ScopedEnv upper("NO_PROXY", "platform.example");
    EXPECT_TRUE(proxyFor(kHttpUrl).is_disabled());
}

TEST_F(ProxyEnvironment, AProxyWithAnotherSchemeIsRefusedWithoutItsValue) {
    const ScopedEnv proxy("http_proxy", "socks5://bob:hunter2@proxy:1080");
    try {
        proxyFor(kHttpUrl);
        ADD_FAILURE() << "a socks proxy was accepted";
    } catch (const web::uri_exception& e) {
        EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("http_proxy"), std::string::npos) << e.what();
    }
}

class AuthenticatingProxyTest : public RestTest {
  protected:
    AuthenticatingProxyTest() { proxy_.requireBasicAuthentication("alice", "pr0xy-s3cret"); }

    std::string proxyUrlWith(const std::string& userInfo) const {
        return "http://" + userInfo + "@127.0.0.1:" + std::to_string(proxy_.port());
    }

    TolvaTest::ForwardProxy proxy_;
};

TEST_F(AuthenticatingProxyTest, CredentialsFromTheProxyUrlAreSentAsBasic) {
    const LogRecords records;
    const DebugLogTail log;
    const ScopedEnv viaProxy("http_proxy", proxyUrlWith("alice:pr0xy-s3cret"));
    auto api = makeApi();
    ASSERT_FALSE(api->getCurrentToken().accessToken.empty());
    api->postNotification(L"through/proxy", L"c", 0);
    const auto sent = proxy_.proxyAuthorizations();
    ASSERT_FALSE(sent.empty());
    for (const auto& value : sent) {
        EXPECT_EQ(value, "Basic " + base64("alice:pr0xy-s3cret"));
    }
    EXPECT_EQ(proxy_.authenticationChallengeCount(), 0u);
    // Not passed on to the platform, and never logged.
    for (const auto& request : emulator_.requests()) {
        EXPECT_EQ(request.header("Proxy-Authorization"), "");
    }
    for (const auto& record : records.records()) {
        EXPECT_EQ(narrow(record.message).find("pr0xy-s3cret"), std::string::npos);
    }
    EXPECT_EQ(log.text().find("pr0xy-s3cret"), std::string::npos);
}

TEST_F(AuthenticatingProxyTest, NoProxyForThePlatformGoesAroundTheProxy) {
    const ScopedEnv viaProxy("http_proxy", proxyUrlWith("alice:pr0xy-s3cret"));
    const ScopedEnv direct("no_proxy", "127.0.0.1");
    auto api = makeApi();
    ASSERT_FALSE(api->getCurrentToken().accessToken.empty());
    EXPECT_TRUE(proxy_.requestLines().empty());
}

TEST_F(AuthenticatingProxyTest, TheProxysPageIsToldByStatusAndAShortLine) {
    const ScopedEnv viaProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy_.port()));
    auto api = makeApi();
    EXPECT_TRUE(api->getCurrentToken().accessToken.empty());
    try {
        api->postNotification(L"through/proxy", L"c", 0);
        ADD_FAILURE() << "the post went through";
    } catch (const PlatformRequestError& e) {
        EXPECT_EQ(e.kind(), Kind::HttpStatus);
        EXPECT_EQ(e.statusCode(), 407);
        EXPECT_EQ(e.reasonPhrase(), "Proxy Authentication Required");
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("HTTP status 407 Proxy Authentication Required", 0), 0u) << text;
        EXPECT_LT(text.size(), 260u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(text.find('<'), std::string::npos) << text;
    }
    EXPECT_GE(proxy_.authenticationChallengeCount(), 1u);
}

// --- Typed failures -------------------------------------------------------------------------

TEST_F(MailTest, AStatusFailureCarriesItsStatusEvenWithAnEmptyBody) {
    auto api = makeApi();
    emulator_.addFault(statusRule("POST", kNotificationsPath, 503));
    try {
        api->postNotification(L"typed/status", L"c", 0);
        ADD_FAILURE() << "the post went through";
    } catch (const std::runtime_error& e) {
        // What it has always been: the body's text, here empty.
        EXPECT_EQ(std::string(e.what()), "");
        const auto* failure = dynamic_cast<const RequestFailure*>(&e);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind(), Kind::HttpStatus);
        EXPECT_EQ(failure->statusCode(), 503);
        EXPECT_EQ(failure->reasonPhrase(), "Service Unavailable");
        EXPECT_EQ(failure->summary(), "HTTP status 503 Service Unavailable");
        EXPECT_NE(dynamic_cast<const PlatformRequestError*>(&e), nullptr);
    }
}

TEST_F(MailTest, AMailboxOperationsStatusFailureIsAnHttpExceptionWithItsKind) {
    auto api = makeApi();
    auto mailbox = newMailbox();
    api->createMailbox(mailbox, L"typed/sub");
    emulator_.addFault(statusRule("POST", kMailboxPath + std::string("/.*/subscribe/.*"), 500,
                                  "subscription store down"));
    try {
        api->subscribeTopic(mailbox, L"typed/other");
        ADD_FAILURE() << "the subscription went through";
    } catch (const web::http::http_exception& e) {
        EXPECT_EQ(std::string(e.what()), "subscription store down");
        EXPECT_EQ(e.error_code().value(), 500);
        const auto* typed = dynamic_cast<const PlatformHttpException*>(&e);
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->kind(), Kind::HttpStatus);
        EXPECT_EQ(typed->statusCode(), 500);
        EXPECT_EQ(typed->reasonPhrase(), "Internal Server Error");
    }
    api->deleteMailbox(mailbox);
}

TEST_F(MailTest, AnUnreadableAcceptedAnswerIsABadReply) {
    auto api = makeApi();
    emulator_.addFault(statusRule("POST", kMailboxPath, 200, "not json", "application/json"));
    try {
        api->createMailbox(newMailbox(), L"typed/reply");
        ADD_FAILURE() << "the creation went through";
    } catch (const web::json::json_exception& e) {
        const auto* typed = dynamic_cast<const PlatformReplyError*>(&e);
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->kind(), Kind::BadReply);
        EXPECT_EQ(typed->statusCode(), 0);
    }
}

TEST(TypedFailures, AnUnreachablePlatformIsATransportFailure) {
    const ScopedEnv noProxy("http_proxy", std::nullopt);
    auto api = makeUnreachableApi();
    try {
        api->postNotification(L"typed/transport", L"c", 0);
        ADD_FAILURE() << "the post went through";
    } catch (const RequestFailure& failure) {
        EXPECT_EQ(failure.kind(), Kind::Transport);
        EXPECT_EQ(failure.statusCode(), 0);
        EXPECT_EQ(failure.summary(), "transport");
    }
}

TEST(TypedFailures, KindsHaveNames) {
    EXPECT_STREQ(Varkel::Tolva::Rest::requestFailureKindName(Kind::Transport), "transport");
    EXPECT_STREQ(Varkel::Tolva::Rest::requestFailureKindName(Kind::TimedOut), "timed out");
    EXPECT_STREQ(Varkel::Tolva::Rest::requestFailureKindName(Kind::HttpStatus), "HTTP status");
    EXPECT_STREQ(Varkel::Tolva::Rest::requestFailureKindName(Kind::Tls), "TLS");
    EXPECT_STREQ(Varkel::Tolva::Rest::requestFailureKindName(Kind::BadReply), "bad reply");
}

}  // namespace
}  // namespace TolvaRestTest
