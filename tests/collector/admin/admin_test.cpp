// Who may read the admin pages and their API, what every answer carries, what a hostile client gets, and
// that nothing of them is reachable on the collection port. The pages themselves are tested in a browser
// elsewhere.

#include "admin/admin_server.h"
#include "collector_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace zncip::collector::test
{
namespace
{

const std::string kToken = "0123456789abcdef-admin"; // 22 characters
const std::string kBearer = "Authorization: Bearer " + kToken + "\r\n";
constexpr auto kSessionLifetime = std::chrono::seconds(2);

// Connects c again, from another loopback address, as another client would.
void connectFrom(HttpConnection& c, const char* from)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getpeername(c.fd_, reinterpret_cast<sockaddr*>(&a), &length);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    c.connected_ = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(c.fd_);
    c.fd_ = fd;
}

struct Admin
{
    TempDir dir;
    AdminConfig config;
    std::unique_ptr<AdminServer> server;

    // token: written to a token file; empty: none given, so one is made; "-": --admin-no-token.
    explicit Admin(const std::string& token, const std::string& listen = "127.0.0.1")
    {
        config.dbPath = dir.file("hits.db");
        openSqliteStore(config.dbPath)
            ->append(
                {HitRecord{0, "/collect", moduleEvent("Commands", "Execute", "LINE"), true, "", "UA", {}}});
        config.noToken = token == "-";
        if (!token.empty() && !config.noToken)
        {
            config.tokenFile = dir.file("token");
            std::ofstream(config.tokenFile) << token << "\n";
            chmod(config.tokenFile.c_str(), 0600);
        }
        config.listenAddress = listen;
        config.port = 0;
        config.hostNames = {"stats.example.org"};
        config.requestTimeoutSec = 1;
        config.sessionLifetime = kSessionLifetime;
        server = std::make_unique<AdminServer>(config);
        server->start();
    }
    HttpResponse get(const std::string& path, const std::string& headers = "") const
    {
        return test::get(server->port(), path, headers);
    }
    // One request with the Host and headers given, on a new connection from the loopback address given.
    HttpResponse ask(const std::string& requestLine, const std::string& headers,
                     const char* from = "127.0.0.1") const
    {
        HttpConnection c(server->port());
        if (from != std::string("127.0.0.1"))
            connectFrom(c, from);
        c.sendRaw(requestLine + "\r\n" + headers + "Content-Length: 0\r\n\r\n");
        return c.read();
    }
    std::string here() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }
    HttpResponse signIn(const std::string& token) const
    {
        return post(server->port(), "/login", "token=" + token);
    }
    // The session cookie a sign-in set, as a request header.
    static std::string cookieOf(const HttpResponse& r)
    {
        const std::string set = r.header("Set-Cookie");
        return "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
    }
};

std::string status(const HttpResponse& r)
{
    return std::to_string(r.status);
}

// A row's try that is one request on a new connection; PORT in its headers stands for the listener's.
std::function<std::string(const Admin&)> asking(const std::string& requestLine, const std::string& headers)
{
    return [=](const Admin& a)
    {
        std::string h = headers;
        if (const size_t at = h.find("PORT"); at != std::string::npos)
            h.replace(at, 4, std::to_string(a.server->port()));
        return status(a.ask(requestLine, h));
    };
}

// "cut" when the server closed the connection within 3 s, "open" when it still held it.
std::string cutWithin3s(HttpConnection& c, const std::string& trickle = "")
{
    for (auto start = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - start < std::chrono::seconds(3);)
    {
        if (!trickle.empty())
            c.sendRaw(trickle);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        char byte;
        if (recv(c.fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return "cut";
    }
    return "open";
}

TEST(Admin, WithATokenOnlyItsHoldersGetIn)
{
    Admin admin(kToken);
    const std::string bearer = "Authorization: Bearer ";
    const std::tuple<std::string, std::string, int> cases[] = {
        {"/api/report", "", 401},
        {"/api/report", bearer + "\r\n", 401},
        {"/api/report", "Cookie: zncip_admin=0123456789abcdef\r\n", 401}, // a prefix as the cookie
        {"/commands", "", 303},                                           // a page sends to the sign-in form
        {"/static/app.js", "", 303},
        {"/login", "", 200},
        {"/logout", "", 405},
        {"/commands", kBearer, 200},
        {"/api/csv/commands", kBearer, 200},
        {"/api/csv/versions", kBearer, 200},
        {"/api/csv/no_such_table", kBearer, 404},
        {"/api/report?from=2026-02-30", kBearer, 400},
        {"/api/rejected?limit=x", kBearer, 400}};
    for (const auto& [path, headers, status] : cases)
    {
        const HttpResponse r = admin.get(path, headers);
        EXPECT_EQ(r.status, status) << path << " " << headers;
        // Every answer, refusals included, forbids inline script, sniffing and caching.
        EXPECT_NE(r.header("Content-Security-Policy").find("script-src 'self';"), std::string::npos)
            << r.head;
        EXPECT_EQ(r.header("Content-Security-Policy").find("unsafe"), std::string::npos);
        EXPECT_EQ(r.header("X-Content-Type-Options") + " " + r.header("Cache-Control"), "nosniff no-store");
    }
    EXPECT_EQ(admin.get("/api/csv/commands", kBearer).body, "value,reports,clients\r\nLINE,1,1\r\n");
    // A hit stored since is in the next answer: the report kept for a page's CSVs goes with its data.
    openSqliteStore(admin.config.dbPath)
        ->append({HitRecord{0, "/collect", moduleEvent("Commands", "Execute", "LINE"), true, "", "UA", {}}});
    EXPECT_EQ(admin.get("/api/csv/commands", kBearer).body, "value,reports,clients\r\nLINE,2,1\r\n");

    // The sign-in form: the right token sets a cookie that scripts cannot read, holding a session of its own.
    const HttpResponse in = admin.signIn(kToken);
    EXPECT_EQ(in.status, 303);
    const std::string cookie = in.header("Set-Cookie");
    EXPECT_EQ(cookie.find(kToken), std::string::npos);
    EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict; Max-Age=2"), std::string::npos) << cookie;
    EXPECT_EQ(admin.get("/api/versions", Admin::cookieOf(in)).status, 200);
    EXPECT_EQ(admin.signIn(std::string(2000, 'x')).status, 413);
}

// Each row: what a hostile client (or one who holds no token) tries, and what it must get.
TEST(Admin, HostileClientsGetNothing)
{
    struct Row
    {
        const char* what;
        std::string token; // as for Admin
        std::function<std::string(const Admin&)> tryIt;
        std::string expected;
    };
    const Row rows[] = {
        // clang-format off
        {"any user of the machine, of a listener started without a token file", "",
         asking("GET /api/rejected HTTP/1.1", "Host: 127.0.0.1:PORT\r\n"), "401"},
        {"a page of another site through a name it points at 127.0.0.1 (DNS rebinding)", kToken,
         asking("GET /api/rejected HTTP/1.1", "Host: attacker.example:PORT\r\n" + kBearer), "421"},
        {"the same without a token: the listener's address is all that counts", "-",
         asking("GET /api/rejected HTTP/1.1", "Host: attacker.example:PORT\r\n"), "421"},
        {"the listen address with another port", "-", asking("GET /api/report HTTP/1.1", "Host: 127.0.0.1:1\r\n"), "421"},
        {"no Host at all", "-", asking("GET /api/report HTTP/1.0", ""), "400"},
        {"a name given with --admin-host, behind a proxy on another port", kToken,
         asking("GET /api/report HTTP/1.1", "Host: Stats.Example.Org:443\r\n" + kBearer), "200"},
        {"the token itself as the session cookie", kToken,
         asking("GET /api/report HTTP/1.1", "Host: 127.0.0.1:PORT\r\nCookie: zncip_admin=" + kToken + "\r\n"), "401"},
        // clang-format on
        {"a session cookie after its sign-out", kToken,
         [](const Admin& a)
         {
             const std::string cookie = Admin::cookieOf(a.signIn(kToken));
             const std::string out = status(a.ask("POST /logout HTTP/1.1", a.here() + cookie));
             return out + " " + status(a.ask("GET /api/report HTTP/1.1", a.here() + cookie));
         },
         "303 401"},
        {"a session cookie past its lifetime", kToken,
         [](const Admin& a)
         {
             const std::string cookie = Admin::cookieOf(a.signIn(kToken));
             const std::string before = status(a.ask("GET /api/report HTTP/1.1", a.here() + cookie));
             std::this_thread::sleep_for(kSessionLifetime + std::chrono::milliseconds(100));
             return before + " " + status(a.ask("GET /api/report HTTP/1.1", a.here() + cookie));
         },
         "200 401"},
        {"guessing at the sign-in form: wrong, then at once the right token, from the same address", kToken,
         [](const Admin& a)
         {
             testing::internal::CaptureStderr();
             const std::string wrong = status(a.signIn("0123456789abcdef-guess"));
             const HttpResponse right = a.signIn(kToken);
             const std::string log = testing::internal::GetCapturedStderr();
             const bool logged = log.find("wrong admin token from 127.0.0.1") != std::string::npos;
             return wrong + " " + status(right) + " Retry-After " + right.header("Retry-After") +
                    (logged ? " logged" : "");
         },
         "401 429 Retry-After 1 logged"},
        {"guessing with bearer tokens, then the right one", kToken,
         [](const Admin& a)
         {
             testing::internal::CaptureStderr();
             const std::string wrong =
                 status(a.get("/api/report", "Authorization: Bearer 0123456789abcdef-guess\r\n"));
             const std::string right = status(a.get("/api/report", kBearer));
             testing::internal::GetCapturedStderr();
             // Another address is not held back by this one's guesses.
             return wrong + " " + right + " " +
                    status(a.ask("GET /api/report HTTP/1.1", a.here() + kBearer, "127.0.0.2"));
         },
         "401 429 200"},
        {"64 idle connections from one address, then a client from another", "-",
         [](const Admin& a)
         {
             std::vector<std::unique_ptr<HttpConnection>> idle;
             for (int i = 0; i < 64; ++i)
                 idle.push_back(std::make_unique<HttpConnection>(a.server->port()));
             // Not only once the idle ones are timed out.
             const auto start = std::chrono::steady_clock::now();
             const std::string answer =
                 status(a.ask("GET /api/versions HTTP/1.1", "Host: 127.0.0.1\r\n", "127.0.0.2"));
             return answer + (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)
                                  ? " at once"
                                  : "");
         },
         "200 at once"},
        {"a connection that sends nothing", "-",
         [](const Admin& a)
         {
             HttpConnection c(a.server->port());
             return cutWithin3s(c);
         },
         "cut"},
        {"a request trickled a byte every 250 ms, never idle for long", "-",
         [](const Admin& a)
         {
             HttpConnection c(a.server->port());
             c.sendRaw("GET /api/report HTTP/1.1\r\nHost: 127.0.0.1\r\n");
             return cutWithin3s(c, "X");
         },
         "cut"},
    };
    for (const Row& row : rows)
    {
        const Admin admin(row.token);
        EXPECT_EQ(row.tryIt(admin), row.expected) << row.what;
    }
}

TEST(Admin, AMadeTokenIsPrivateKeptAndOpensTheApi)
{
    TempDir state;
    std::string token;
    for (const bool first : {true, false})
    {
        Admin admin("");
        admin.server.reset();
        admin.config.stateFolder = state.path();
        admin.server = std::make_unique<AdminServer>(admin.config);
        admin.server->start();
        EXPECT_EQ(admin.server->tokenFile(), state.file("admin-token"));
        EXPECT_EQ(admin.server->tokenMade(), first);
        struct stat st = {};
        ASSERT_EQ(stat(state.file("admin-token").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string line;
        std::getline(std::ifstream(state.file("admin-token")), line);
        EXPECT_EQ(line.size(), 64u);
        EXPECT_TRUE(first || line == token) << "the token is kept across starts";
        token = line;
        EXPECT_EQ(admin.get("/api/report", "Authorization: Bearer " + token + "\r\n").status, 200);
    }
    // A token file that others may read is taken, with a warning.
    Admin shared(kToken);
    shared.server.reset();
    chmod(shared.config.tokenFile.c_str(), 0644);
    testing::internal::CaptureStderr();
    AdminServer(shared.config).start();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("other users may read the admin token file"),
              std::string::npos);
}

TEST(Admin, ATokenTooShortUnfitForACookieOrMissingOnAnOpenAddressStopsTheStart)
{
    for (const std::string token : {"short", "0123456789abcdef;admin", "0123456789 abcdef-admin"})
        EXPECT_THROW(Admin admin(token), StartError) << token;
    EXPECT_THROW(Admin admin("-", "0.0.0.0"), StartError);
    EXPECT_NO_THROW(Admin admin(kToken, "0.0.0.0"));
}

TEST(Admin, NothingOfItAnswersOnTheCollectionPort)
{
    RunningServer s;
    for (const char* path :
         {"/", "/commands", "/login", "/static/app.js", "/api/report", "/api/csv/commands"})
        EXPECT_EQ(get(s.port(), path).status, 404) << path;
}

} // namespace
} // namespace zncip::collector::test
