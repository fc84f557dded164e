// The library over HTTPS against the emulator serving TLS: token and key set, posting,
// services with heartbeats, mailboxes with long polls, request and reply, the notifier and
// the facade's clients; trust through a CA file (call and environment variable);
// certificates that are not trusted or name another host; HTTPS through a proxy's CONNECT
// tunnel. Each test case runs in a process of its own, so the process-wide trust a case sets
// is its own.
#include "FacadeTestSupport.h"
#include "ForwardProxy.h"
#include "MailTestSupport.h"
#include "ModelTestSupport.h"

#include <TolvaCore/QxPlatformNotifier.h>
#include <TolvaCore/RequestFailure.h>
#include <TolvaCore/WebUtils.h>

#include <ZuCore/InvalidArgumentException.h>
#include <ZuCore/StringConversion.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace TolvaRestTest {
namespace {

using Varkel::Tolva::QxPlatformNotifier;
using Varkel::Zu::narrow;
using Varkel::Zu::widen;
namespace WebUtils = Varkel::Tolva::WebUtils;

constexpr const char* kServicePath = "/discovery/api/v1/service";

qxpemu::EmulatorOptions tlsOptions(std::vector<std::string> names = {"localhost", "127.0.0.1",
                                                                     "::1"}) {
    qxpemu::EmulatorOptions options = testEmulatorOptions();
    options.tls = true;
    options.tlsNames = std::move(names);
    options.maxPollSeconds = 1;
    return options;
}

// An emulator serving HTTPS with a certificate signed by the CA it made. Nothing trusts
// that CA until a test says so.
class TlsTest : public MailTest {
  protected:
    TlsTest() : MailTest(tlsOptions()) {}
    explicit TlsTest(qxpemu::EmulatorOptions options) : MailTest(std::move(options)) {}

    void trustEmulator() { WebUtils::setTrustedCaFile(widen(emulator_.caCertificateFile())); }

    std::string authority() const { return "127.0.0.1:" + std::to_string(emulator_.port()); }

    // The error records of the API logger that start with prefix.
    static std::vector<std::wstring> errorsStartingWith(const LogRecords& records,
                                                        const std::wstring& prefix) {
        std::vector<std::wstring> found;
        for (const auto& record : records.records()) {
            if (record.level == "error" && record.message.rfind(prefix, 0) == 0) {
                found.push_back(record.message);
            }
        }
        return found;
    }
};

// The served certificate is signed by the emulator's CA but names another host.
class TlsWrongNameTest : public TlsTest {
  protected:
    TlsWrongNameTest() : TlsTest(tlsOptions({"platform.example"})) {}
};

TEST(TlsEmulatorTest, ServesHttpsWithACaFileThatHoldsOneCertificate) {
    qxpemu::Emulator emulator(tlsOptions());
    emulator.start();
    EXPECT_TRUE(emulator.tls());
    EXPECT_EQ(emulator.baseUrl(), "https://127.0.0.1:" + std::to_string(emulator.port()));
    EXPECT_NE(emulator.platformConfig().find("\"url\":\"https://127.0.0.1:"), std::string::npos);
    std::ifstream in(emulator.caCertificateFile());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, emulator.caCertificatePem());
    EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(text.find("-----BEGIN CERTIFICATE-----", 1), std::string::npos);
}

TEST(TlsEmulatorTest, TheGeneratedCaFileGoesWithTheEmulator) {
    std::string path;
    {
        qxpemu::Emulator emulator(tlsOptions());
        path = emulator.caCertificateFile();
        EXPECT_TRUE(std::ifstream(path).good());
    }
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(TlsTest, TokenAndKeySetComeOverHttpsWithTheExactRequests) {
    trustEmulator();
    auto api = makeApi();
    ASSERT_FALSE(api->getCurrentAccessToken().empty());
    EXPECT_EQ(api->getCurrentTokenCopy().account, widen(testAccount()));
    EXPECT_EQ(api->getCurrentTokenCopy().keySet.serialize(), emulator_.keySet());

    const auto token = requestsTo("POST", kTokenPath);
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].header("Authorization"), "Basic " + emulator_.apiKey());
    EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(token[0].header("Accept"), "application/json");
    EXPECT_EQ(token[0].header("User-Agent"), "Tolva");
    EXPECT_EQ(token[0].body, "grant_type=client_credentials&scope=platform+cluster");
    const auto keySet = requestsTo("GET", kKeySetPath);
    ASSERT_EQ(keySet.size(), 1u);
    EXPECT_EQ(keySet[0].header("Authorization"), "");
    EXPECT_EQ(WebUtils::trustedCaFile(), widen(emulator_.caCertificateFile()));
}

TEST_F(TlsTest, APostGoesOutOnceWithItsBearerToken) {
    trustEmulator();
    auto api = makeApi();
    emulator_.clearRequests();
    api->postNotification(L"tls.topic", L"over TLS", 0);
    const auto posts = requestsTo("POST", kNotificationsPath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + narrow(api->getCurrentAccessToken()));
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    EXPECT_NE(posts[0].body.find("\"over TLS\""), std::string::npos) << posts[0].body;
}

TEST_F(TlsTest, ARegisteredServiceGetsItsHeartbeatOverHttps) {
    trustEmulator();
    auto api = makeApi();
    const auto info = completeServiceInfo();
    api->registerService(info);
    const std::string beatTarget = std::string(kServicePath) + "/" + info->serviceId->toString() +
                                   "/" + narrow(info->serviceSecret) + "/health";
    const auto beats = waitForMatching(
        [&](const qxpemu::RecordedRequest& r) {
            return r.method == "PUT" && r.target == beatTarget;
        },
        1);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].header("Authorization"), "Bearer " + narrow(api->getCurrentAccessToken()));
    api->unregisterService(widen(info->serviceId->toString()));
}

TEST_F(TlsTest, MailArrivesThroughLongPollsOverHttps) {
    trustEmulator();
    auto api = makeApi();
    auto inbox = newMailbox();
    auto listener = std::make_shared<RecordingListener>();
    inbox->addListener(listener);
    api->createMailbox(inbox, L"tls.mail");
    ASSERT_GE(waitForPolls(*inbox, 1).size(), 1u);
    api->postNotification(L"tls.mail", L"first", 0);
    api->postNotification(L"tls.mail", L"second", 0);
    const auto mail = listener->waitFor(2);
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].second, L"first");
    EXPECT_EQ(mail[1].second, L"second");
    // Idle polls end after a second and are sent again over the same trust.
    EXPECT_GE(waitForPolls(*inbox, 4).size(), 4u);
    stopServing(std::move(api), std::move(inbox));
}

// Answers every request on its topic with the request's content reversed.
class Replier : public MailboxListener {
  public:
    explicit Replier(std::weak_ptr<QxPlatformApi> api) : api_(std::move(api)) {}
    void onMailReceived(const std::wstring&, const std::wstring& content) override {
        if (auto api = api_.lock()) {
            api->postNotification(L"tls.replies", std::wstring(content.rbegin(), content.rend()),
                                  0);
        }
    }

  private:
    std::weak_ptr<QxPlatformApi> api_;
};

TEST_F(TlsTest, RequestAndReplyBetweenTwoObjectsOverHttps) {
    trustEmulator();
    auto server = makeApi();
    auto inbox = newMailbox();
    inbox->addListener(std::make_shared<Replier>(server));
    server->createMailbox(inbox, L"tls.requests");
    ASSERT_GE(waitForPolls(*inbox, 1).size(), 1u);

    auto client = makeApi();
    const std::wstring reply = client->postNotificationAndWaitForReply(
        L"tls.requests", L"olleh", L"tls.replies",
        std::chrono::steady_clock::now() + std::chrono::seconds(20));
    EXPECT_EQ(reply, L"hello");
    client.reset();
    stopServing(std::move(server), std::move(inbox));
}

TEST_F(TlsTest, TheNotifierPostsOverHttps) {
    trustEmulator();
    auto api = makeApi();
    auto notifier = Varkel::Zu::MakeShared::create<QxPlatformNotifier>(
        std::wstring(L"TLS"), std::static_pointer_cast<QxPlatformApi>(api),
        Varkel::Zu::ThreadEnum::Priority::Normal);
    emulator_.clearRequests();
    notifier->postNotification(L"tls.notifier", L"from the notifier", 0);
    const auto posts = waitForMatching(
        [](const qxpemu::RecordedRequest& r) {
            return r.method == "POST" && r.target == kNotificationsPath;
        },
        1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("\"from the notifier\""), std::string::npos) << posts[0].body;
}

TEST_F(TlsTest, TheFacadesClientsTrustTheSameCaFile) {
    trustEmulator();
    // Without a key long enough for an API object the facade only makes its clients.
    CTolvaPlatformIF* facade =
        InitializeQXPlatform(emulator_.baseUrl(), "", FacadeTest::tooShortKey(), "", "", "", "");
    ASSERT_NE(facade, nullptr);
    facade->setPlatformUrl(emulator_.baseUrl());
    for (const bool longTimeout : {false, true}) {
        web::http::client::http_client* client = facade->getPlatformClient(longTimeout);
        ASSERT_NE(client, nullptr);
        const auto response = client->request(web::http::methods::GET, kKeySetPath).get();
        EXPECT_EQ(response.status_code(), 200);
    }
    EXPECT_EQ(requestsTo("GET", kKeySetPath).size(), 2u);
    delete facade;
}

TEST_F(TlsTest, TheEnvironmentVariableNamesTheCaFile) {
    const ScopedEnv caFile("TOLVA_CA_FILE", emulator_.caCertificateFile());
    auto api = makeApi();
    EXPECT_FALSE(api->getCurrentAccessToken().empty());
    EXPECT_EQ(WebUtils::trustedCaFile(), widen(emulator_.caCertificateFile()));
}

TEST_F(TlsTest, AnUnusableCaFileInTheEnvironmentIsReportedAndTheSystemStoreStays) {
    const LogRecords records;
    const ScopedEnv caFile("TOLVA_CA_FILE", "/nonexistent/ca.pem");
    auto api = makeApi();
    EXPECT_TRUE(api->getCurrentAccessToken().empty());
    EXPECT_EQ(WebUtils::trustedCaFile(), L"");
    EXPECT_EQ(records.messages("TolvaCore.WebUtil"),
              std::vector<std::wstring>{L"TOLVA_CA_FILE names no readable file of PEM "
                                        L"certificates (/nonexistent/ca.pem); HTTPS connections "
                                        L"trust the system's store only."});
    EXPECT_TRUE(emulator_.requests().empty());
}

TEST_F(TlsTest, AnUntrustedCertificateFailsBeforeAnythingIsSent) {
    const LogRecords records;
    const DebugLogTail log;
    auto api = makeApi();
    EXPECT_TRUE(api->getCurrentAccessToken().empty());
    const std::wstring reason = L"TLS handshake with " + widen(authority()) +
                                L" failed: the server's certificate is not trusted (unable to "
                                L"get local issuer certificate)";
    EXPECT_EQ(errorsStartingWith(records, L"Get token failed "),
              std::vector<std::wstring>{L"Get token failed " + reason});
    EXPECT_TRUE(log.hasLine("ERROR: Token validation failed. " + narrow(reason)));
    // A post fails the same way: nothing of either request reached the platform.
    try {
        api->postNotification(L"tls.topic", L"never sent", 0);
        ADD_FAILURE() << "the post went through";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), narrow(reason));
        // Of the kind TLS.
        const auto* failure = dynamic_cast<const Varkel::Tolva::Rest::RequestFailure*>(&e);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind(), Varkel::Tolva::Rest::RequestFailure::Kind::Tls);
    }
    EXPECT_TRUE(emulator_.requests().empty());
}

TEST_F(TlsTest, AnUnreadableCaFileIsRefusedAndTheTrustInForceStays) {
    trustEmulator();
    const std::string notPem = "not-a-certificate.pem";
    std::ofstream(notPem) << "hello\n";
    for (const std::string& path : {notPem, std::string("/nonexistent/ca.pem")}) {
        try {
            WebUtils::setTrustedCaFile(widen(path));
            ADD_FAILURE() << path << " was accepted";
        } catch (const Varkel::Zu::InvalidArgumentException& e) {
            EXPECT_EQ(Varkel::Zu::getExceptionMessage(e),
                      L"The CA file " + widen(path) +
                          L" cannot be read or holds no PEM certificate; the trusted CAs are "
                          L"left as they were.");
        }
    }
    EXPECT_EQ(WebUtils::trustedCaFile(), widen(emulator_.caCertificateFile()));
    auto api = makeApi();
    EXPECT_FALSE(api->getCurrentAccessToken().empty());
}

TEST_F(TlsWrongNameTest, ACertificateForAnotherHostFailsAndSaysSo) {
    const LogRecords records;
    trustEmulator();
    auto api = makeApi();
    EXPECT_TRUE(api->getCurrentAccessToken().empty());
    EXPECT_EQ(
        errorsStartingWith(records, L"Get token failed "),
        std::vector<std::wstring>{L"Get token failed TLS handshake with " + widen(authority()) +
                                  L" failed: the server's certificate is not valid for "
                                  L"the host name 127.0.0.1"});
    EXPECT_TRUE(emulator_.requests().empty());
}

TEST_F(TlsTest, HttpsGoesThroughTheProxysConnectTunnel) {
    trustEmulator();
    TolvaTest::ForwardProxy proxy;
    const ScopedEnv viaProxy("http_proxy", proxy.url());
    auto api = makeApi();
    ASSERT_FALSE(api->getCurrentAccessToken().empty());
    api->postNotification(L"tls.proxy", L"tunnelled", 0);
    EXPECT_EQ(requestsTo("POST", kNotificationsPath).size(), 1u);
    const auto lines = proxy.requestLines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.method, "CONNECT");
        EXPECT_EQ(line.target, authority());
    }
    // The tunnel carries TLS: the proxy adds nothing to the requests inside it.
    EXPECT_EQ(requestsTo("POST", kNotificationsPath)[0].header("Via"), "");
}

TEST_F(TlsTest, ProxyCredentialsFromTheUrlAreSentOnTheTunnelsConnect) {
    trustEmulator();
    TolvaTest::ForwardProxy proxy;
    proxy.requireBasicAuthentication("alice", "tunnel-s3cret");
    const ScopedEnv viaProxy(
        "http_proxy", "http://alice:tunnel-s3cret@127.0.0.1:" + std::to_string(proxy.port()));
    auto api = makeApi();
    ASSERT_FALSE(api->getCurrentAccessToken().empty());
    api->postNotification(L"tls.proxy", L"tunnelled with credentials", 0);
    EXPECT_EQ(requestsTo("POST", kNotificationsPath).size(), 1u);
    EXPECT_EQ(proxy.authenticationChallengeCount(), 0u);
    const auto sent = proxy.proxyAuthorizations();
    ASSERT_FALSE(sent.empty());
    for (const auto& value : sent) {
        EXPECT_EQ(value, "Basic YWxpY2U6dHVubmVsLXMzY3JldA==");  // alice:tunnel-s3cret
    }
    for (const auto& line : proxy.requestLines()) {
        EXPECT_EQ(line.method, "CONNECT");
    }
    // Inside the tunnel the platform never sees them.
    for (const auto& request : emulator_.requests()) {
        EXPECT_EQ(request.header("Proxy-Authorization"), "");
    }
}

}  // namespace
}  // namespace TolvaRestTest
