// The PostgreSQL store on a throw-away server: the same rollups as SQLite, concurrent writers, several
// collectors behind a load balancer, and the database going away while serving.

#include "app/replica_status.h"
#include "collector_fixture.h"
#include "report/report.h"
#include "store/postgres/append_batch.h"
#include "store/postgres/presence_cache.h"
#include "store/postgres/schema.h"
#include "store/postgres/sql_files.h"
#include "store/schema_constants.h"
#include "text/days.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace zncip::collector::test
{
namespace
{

const std::string kPgBin = "/usr/lib/postgresql/15/bin";
const char kStandby[] = "standby";

// One server for the whole run, in a folder the server's own user can reach.
struct Cluster
{
    std::string dir, uri;
    int databases = 0;

    bool available() const { return std::filesystem::exists(kPgBin + "/pg_ctl"); }
    // The server in dir/pg, or a standby of it in dir/FOLDER.
    bool control(const QString& command, const std::string& folder = "pg")
    {
        QStringList args{command, QString::fromStdString(dir + "/" + folder)};
        if (command == "standby")
            args.insert(1, QString::fromStdString(dir + "/pg"));
        QProcess script;
        script.start(ZNCIP_SOURCE_DIR "/tools/pg_cluster.sh", args);
        const bool ok = script.waitForFinished(120000) && script.exitCode() == 0;
        if (ok && command == "start" && folder == "pg") // the address is the last line
            uri = script.readAllStandardOutput().trimmed().split('\n').last().toStdString();
        return ok;
    }
    // A new empty database on the server, by address.
    std::string freshDatabase()
    {
        if (uri.empty())
        {
            char folder[] = "/tmp/zncip-pg-XXXXXX";
            dir = mkdtemp(folder);
            std::filesystem::permissions(dir, std::filesystem::perms(0755));
            EXPECT_TRUE(control("start"));
        }
        const std::string name = "t" + std::to_string(++databases);
        sql(uri, "CREATE DATABASE " + name);
        return "postgresql:///" + name + uri.substr(uri.find('?'));
    }
    static void sql(const std::string& address, const std::string& statement)
    {
        PGconn* c = PQconnectdb(address.c_str());
        PGresult* r = PQexec(c, statement.c_str());
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << statement << ": " << PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
    }
    ~Cluster()
    {
        std::error_code ignored; // a destructor must not throw; the server's folder goes only once it stopped
        if (!uri.empty() && control("stop", kStandby) && control("stop"))
            std::filesystem::remove_all(dir, ignored);
    }
} cluster;

// The tests that need the server, skipped where none is installed.
struct PostgresStore : ::testing::Test
{
    void SetUp() override
    {
        if (!cluster.available())
            GTEST_SKIP() << "no PostgreSQL server installed in " << kPgBin;
    }
};
using ScaleOut = PostgresStore;

// A day as the name of its partition spells it: 20241008.
std::string compactDay(int32_t day)
{
    std::string text = formatDay(day);
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

// The rows of a query as text: its columns joined by '|', each row ended by a newline.
std::string rowsOf(const std::string& db, const std::string& query)
{
    PGconn* c = PQconnectdb(db.c_str());
    PGresult* r = PQexec(c, query.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << query << ": " << PQerrorMessage(c);
    std::string rows;
    for (int row = 0; row < PQntuples(r); ++row)
        for (int column = 0; column < PQnfields(r); ++column)
            rows += std::string(PQgetvalue(r, row, column)) + (column + 1 < PQnfields(r) ? "|" : "\n");
    PQclear(r);
    PQfinish(c);
    return rows;
}

// Late days, several new days of one client and key in one batch, rejected hits, a client forgotten by
// another collector and coming back, raw hits pruned: the reports tell what the hits say, as on SQLite.
// Days 1 to 4 have partitions of their own, the others wait in hits_default: pruning before day 4 drops
// three partitions whole and deletes from hits_default, forgetting finds the client in both.
TEST_F(PostgresStore, RollupsCountWhatTheHitsSay)
{
    const std::string db = cluster.freshDatabase();
    openPostgresStore(db)->prepareDays(kFirstDay + 1, kFirstDay + 4);
    expectRollupsThroughTheirLife([&] { return openPostgresStore(db); }, false);
    EXPECT_EQ(rowsOf(db, "SELECT string_agg(p, ' ' ORDER BY p) FROM (SELECT inhrelid::regclass::text p "
                         "FROM pg_inherits WHERE inhparent = 'hits'::regclass) x"),
              "hits_" + compactDay(kFirstDay + 4) + " hits_default\n");
}

// Hits of days without a partition wait in hits_default; two collectors making those days' partitions at
// once (without taking turns, one fails or they deadlock) move them there, and every read finds them as
// before.
TEST_F(PostgresStore, HitsWaitingInTheDefaultPartitionMoveToTheirDay)
{
    const std::string db = cluster.freshDatabase();
    const std::unique_ptr<HitStore> store = openPostgresStore(db);
    const std::vector<SentHit> sent = someHits();
    std::vector<HitRecord> hits;
    for (const SentHit& s : sent)
        hits.push_back(s.record());
    store->append(hits);
    const std::string everyHit = "SELECT count(*), md5(string_agg(h::text, ' ' ORDER BY id)) FROM hits h";
    const std::string rows = rowsOf(db, everyHit);
    // Both wait behind a reader of hits, so that they make the same days at the same time.
    postgres::Connection reader(db, true);
    reader.connect();
    reader.exec("BEGIN", "reading"), reader.exec("LOCK TABLE hits_default IN SHARE MODE", "reading");
    const std::unique_ptr<HitStore> other = openPostgresStore(db);
    std::thread first([&] { EXPECT_NO_THROW(other->prepareDays(kFirstDay, kFirstDay + 5)); }),
        second([&] { EXPECT_NO_THROW(store->prepareDays(kFirstDay + 2, kFirstDay + 6)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    reader.exec("COMMIT", "reading");
    first.join(), second.join();
    EXPECT_EQ(rowsOf(db, everyHit), rows) << "ids and bytes kept";
    const auto later =
        std::count_if(sent.begin(), sent.end(), [](const SentHit& s) { return s.day == kFirstDay + 7; });
    EXPECT_EQ(rowsOf(db, "SELECT count(DISTINCT tableoid), count(*) FILTER (WHERE tableoid = "
                         "'hits_default'::regclass) FROM hits"),
              "8|" + std::to_string(later) + "\n")
        << "days 0 to 6 in their partitions, day 7 in hits_default";
}

// Every bytea and text value of every table, as the server holds it.
std::string textsOf(const std::string& db)
{
    PGconn* c = PQconnectdb(db.c_str());
    PGresult* columns = PQexec(c, "SELECT table_name, column_name FROM information_schema.columns WHERE "
                                  "table_schema = 'public' AND data_type IN ('bytea', 'text')");
    std::string texts;
    for (int i = 0; i < PQntuples(columns); ++i)
    {
        const std::string select =
            std::string("SELECT ") + PQgetvalue(columns, i, 1) + " FROM " + PQgetvalue(columns, i, 0);
        PGresult* r = PQexecParams(c, select.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << select;
        for (int row = 0; row < PQntuples(r); ++row)
            texts.append(PQgetvalue(r, row, 0), static_cast<size_t>(PQgetlength(r, row, 0))) += '\n';
        PQclear(r);
    }
    EXPECT_GT(PQntuples(columns), 10);
    PQclear(columns);
    PQfinish(c);
    return texts;
}

TEST_F(PostgresStore, ForgettingLeavesNothingOfTheClient)
{
    expectForgettingLeavesNothing(
        []
        {
            const std::string db = cluster.freshDatabase();
            return FreshStore{[db] { return openPostgresStore(db); }, [db] { return textsOf(db); }};
        });
}

// A database of each older schema, written by its zncip_append() as the build of that schema called it, is
// upgraded with every hit kept (ids and bytes, each day in its own partition) and read as before; a
// collector of that build still running stores on.
TEST_F(PostgresStore, ADatabaseOfEachOlderSchemaIsUpgradedWithEveryHitKept)
{
    const std::vector<HitRecord> hits = everyKindOfHit();
    std::vector<std::string> lines;
    for (const HitRecord& h : hits)
        lines.push_back(storedLine(h));
    // The columns of hits in schema 1, then those schema 2 added.
    const std::string columns[] = {"id, received_us, path, body, accepted, reason, user_agent, day, client, "
                                   "rollup_key, value",
                                   ", agent_id, reason_id, uid_client"};
    for (int schema : {1, 2})
    {
        const std::string db = cluster.freshDatabase();
        postgres::Connection old(db, true);
        old.connect();
        const char* what = "writing an older schema";
        old.exec("BEGIN", what);
        old.exec(postgres::sqlText("schema_version/create.sql"), what);
        for (int v = 0; v < schema; ++v)
            for (std::string_view file : postgres::migrationFiles()[static_cast<size_t>(v)])
                old.exec(postgres::sqlText(file), what);
        old.exec(("INSERT INTO schema_version (version) VALUES (" + std::to_string(schema) + ")").c_str(),
                 what);
        old.exec("COMMIT", what);
        // With no ids known, schema 2's arguments are today's first 19; schema 1's, those but the uid.
        const auto appendAsBefore = [&](const std::vector<HitRecord>& batch)
        {
            postgres::Params p =
                postgres::encodeAppend(batch, 0, postgres::PresenceCache(), postgres::KnownIds()).params;
            const size_t arguments = schema == 1 ? 18 : 19;
            p.values.resize(arguments), p.isNull.resize(arguments);
            std::string call = "SELECT zncip_append($1";
            for (size_t i = 2; i <= p.values.size(); ++i)
                call += ", $" + std::to_string(i);
            old.execParams((call + ")").c_str(), p, "storing as an older schema");
        };
        for (size_t i = 0; i < hits.size(); i += 50)
            appendAsBefore({hits.begin() + static_cast<std::ptrdiff_t>(i),
                            hits.begin() + static_cast<std::ptrdiff_t>(std::min(i + 50, hits.size()))});
        StoreOptions readOnly;
        readOnly.readOnly = true;
        EXPECT_THROW(openPostgresStore(db, readOnly), StoreError) << "read before the upgrade";
        // Schema 1's hits learn their uid in the upgrade: the columns before it are compared.
        const std::string everyHit = "SELECT count(*), md5(string_agg(row(" + columns[0] +
                                     (schema == 1 ? "" : columns[1]) + ")::text, ' ' ORDER BY id)) FROM hits";
        const std::string rows = rowsOf(db, everyHit);

        const std::unique_ptr<HitStore> store = openPostgresStore(db);
        EXPECT_EQ(rowsOf(db, everyHit), rows) << "schema " << schema;
        EXPECT_EQ(storedLines(*store), lines);
        EXPECT_EQ(rowsOf(db, "SELECT count(DISTINCT day), count(DISTINCT tableoid) FROM hits"),
                  std::to_string(kDays) + "|" + std::to_string(kDays) + "\n")
            << "each day in a partition of its own";
        std::vector<SentHit> counted = someHits();
        // Stored by a collector of the build before, after the upgrade, through the function it knows.
        HitRecord late = counted.emplace_back(SentHit{kFirstDay + 2, "c1", "1.0", "L2"}).record();
        late.userAgent = "agent late";
        appendAsBefore({late});
        EXPECT_EQ(storedLines(*store).back(), storedLine(late));
        EXPECT_EQ(store->forget("victim-uid").hits, 4) << "a hit stored before knows its uid";
        expectRollupsMatch(*store, counted, "upgraded from schema " + std::to_string(schema), false);
    }
}

// The database a collector creates, as pg_dump prints it (the functions' source byte for byte, the one row
// of erasures), equals the checked-in copy: old and new builds share databases, so none of it may drift.
// A change on purpose is a new migration; the dump to compare is left beside the test.
TEST_F(PostgresStore, FreshDatabaseIsTheCheckedInSchema)
{
    const std::string db = cluster.freshDatabase();
    openPostgresStore(db);
    QProcess dump;
    dump.start(QString::fromStdString(kPgBin + "/pg_dump"),
               {"--no-owner", "--no-privileges", "--exclude-table-data=schema_version", "--dbname",
                QString::fromStdString(db)});
    ASSERT_TRUE(dump.waitForFinished(60000) && dump.exitCode() == 0) << dump.readAllStandardError().data();
    // Without what differs between runs and server versions: the versions, settings and restore keys.
    std::string actual;
    for (const QByteArray& line : dump.readAllStandardOutput().split('\n'))
        if (!line.startsWith("-- Dumped") && !line.startsWith("SET ") &&
            !line.startsWith("SELECT pg_catalog.set_config") && !line.startsWith("\\restrict") &&
            !line.startsWith("\\unrestrict"))
            actual += line.toStdString() + '\n';
    std::stringstream golden;
    golden << std::ifstream(ZNCIP_SOURCE_DIR "/tests/collector/golden/postgres_schema.sql").rdbuf();
    std::ofstream(ZNCIP_BIN_DIR "/postgres_schema.sql") << actual;
    EXPECT_TRUE(golden.str() == actual)
        << "the schema differs: diff tests/collector/golden/postgres_schema.sql "
        << ZNCIP_BIN_DIR "/postgres_schema.sql";
}

// The numbers the SQL spells out are those of schema_constants.h and RollupKey: the lock of the whole
// database that batches share and forgetting takes alone, the one of the day partitions, the day before
// every real day and the four keys of a hit. A change of the C++ side alone fails here (of the SQL, the
// checked-in schema catches it too; a scope the reads or forgetting pick wrongly, the counts made the slow
// way).
TEST(PostgresSql, SaysWhatTheConstantsSay)
{
    const auto n = [](auto v) { return std::to_string(static_cast<int64_t>(v)); };
    HitFacts facts;
    facts.application = "a", facts.version = "v", facts.type = "t", facts.category = "c", facts.action = "e";
    facts.label = "l";
    std::string keys; // as the SQL's VALUES list, without its casts
    for (const RollupKey& k : schema::keysOf(facts))
    {
        keys += (keys.empty() ? "(" : ", (") + n(k.scope);
        for (const std::string* field :
             {&k.application, &k.version, &k.type, &k.category, &k.action, &k.label})
            keys += ", " + (field->empty() ? "''" : *field);
        keys += ")";
    }
    const std::string erasureLock = "(" + n(schema::kLockSpace) + ", " + n(schema::kErasureLock) + ")",
                      partitionLock = "(" + n(schema::kLockSpace) + ", " + n(schema::kPartitionLock) + ")";
    const struct
    {
        const char* file;
        std::string text;
        int times;
    } rows[] = {
        {"migration2/append.sql", "pg_advisory_xact_lock_shared" + erasureLock, 1},
        {"migration2/forget.sql", "pg_advisory_xact_lock" + erasureLock, 1},
        {"migration2/append.sql", n(schema::kNoDay), 1},
        {"migration2/forget.sql", n(schema::kNoDay), 1},
        {"migration2/append.sql", keys, 2},
        {"migration3/partitions.sql", "pg_advisory_xact_lock" + partitionLock, 2},
    };
    // Each file with its whitespace collapsed and its casts dropped.
    const auto text = [](std::string_view file)
    {
        const std::string sql = std::regex_replace(postgres::sqlText(file), std::regex("::bytea"), "");
        return std::regex_replace(sql, std::regex(R"(\s+)"), " ");
    };
    for (const auto& row : rows)
    {
        const std::string sql = text(row.file);
        int times = 0;
        for (size_t at = sql.find(row.text); at != std::string::npos; at = sql.find(row.text, at + 1))
            ++times;
        EXPECT_EQ(times, row.times) << row.file << ": " << row.text;
    }
    // Nor does another lock of the whole database, or another day before every real day, hide in them.
    const std::regex locks(R"(pg_advisory_xact_lock(_shared)?\((-?\d+), (-?\d+)\))"), days(R"(-\d{5,})");
    for (const std::vector<std::string_view>& migration : postgres::migrationFiles())
        for (std::string_view file : migration)
        {
            const std::string sql = text(file);
            for (std::sregex_iterator m(sql.begin(), sql.end(), locks), end; m != end; ++m)
            {
                const std::string lock = "(" + (*m)[2].str() + ", " + (*m)[3].str() + ")";
                EXPECT_TRUE(lock == erasureLock || lock == partitionLock) << file << ": " << lock;
            }
            for (std::sregex_iterator m(sql.begin(), sql.end(), days), end; m != end; ++m)
                EXPECT_EQ(m->str(), n(schema::kNoDay)) << file;
        }
}

// The writer's memory of presence stays within its budget in bytes, however long the cids; a batch stored
// after a client was forgotten anywhere (a new generation) starts it again.
TEST(PresenceCache, StaysWithinItsBudget)
{
    constexpr size_t kBudget = 100000, kCid = 7000;
    const std::string field = "x";
    const std::string* const fields[6] = {&field, &field, &field, &field, &field, &field};
    const std::string keys = postgres::PresenceCache::keyText(fields);
    postgres::PresenceCache cache(kBudget);
    for (int32_t day = 0; day < 100; ++day)
    {
        std::vector<std::string> batch{postgres::PresenceCache::entry(std::string(kCid, 'c'), day, keys),
                                       postgres::PresenceCache::entry("short", day, keys)};
        cache.stored(0, std::move(batch));
        ASSERT_LE(cache.size() / 2 * kCid, kBudget) << "day " << day;
        EXPECT_TRUE(cache.known(postgres::PresenceCache::entry(std::string(kCid, 'c'), day, keys)));
    }
    EXPECT_GT(cache.size(), 2u) << "it remembers more than the last batch";
    cache.stored(1, {});
    EXPECT_FALSE(cache.known(postgres::PresenceCache::entry("short", 99, keys)));
}

// Two collectors adding days of the same client at once, one the even days and one the odd ones, before a
// later day already stored, each batch starting together: every client's previous day must still be the
// right one.
TEST_F(PostgresStore, ConcurrentWritersKeepDistinctClientsExact)
{
    const std::string db = cluster.freshDatabase();
    std::unique_ptr<HitStore> writers[] = {openPostgresStore(db), openPostgresStore(db)};
    constexpr int kRounds = 40;
    std::vector<SentHit> sent;
    std::vector<HitRecord> batches[2][kRounds];
    for (int round = 0; round < kRounds; ++round)
        for (int t = 0; t < 2; ++t)
            for (int day = t; day < 8; day += 2)
            {
                sent.push_back({kFirstDay + day, "c" + std::to_string(round), day % 3 ? "1.0" : "2.0", "L"});
                batches[t][round].push_back(sent.back().record());
            }
    // Clients and keys known before, so that neither waits for the other to add them.
    std::vector<HitRecord> known;
    for (int round = 0; round < kRounds; ++round)
        for (const char* version : {"1.0", "2.0"})
        {
            sent.push_back({kFirstDay + 20, "c" + std::to_string(round), version, "L"});
            known.push_back(sent.back().record());
        }
    writers[0]->append(known);
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting[kRounds] = {};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread(
            [&, t]
            {
                for (int round = 0; round < kRounds; ++round)
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++waiting[round], arrived.notify_all();
                    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return waiting[round] == 2; });
                    lock.unlock();
                    writers[t]->append(batches[t][round]);
                }
            });
    for (std::thread& t : threads)
        t.join();
    expectRollupsMatch(*writers[0], sent, "written at once", false);
}

uint16_t freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// Two collectors on one database behind a load balancer; one of them is killed while hits arrive. Each
// client sends again what got no 2xx, as the module does.
TEST_F(ScaleOut, AKilledCollectorLosesNoAnsweredHit)
{
    const std::string db = cluster.freshDatabase();
    Program first({"serve", "--port", "0", "--db", db}), second({"serve", "--port", "0", "--db", db});
    const uint16_t ports[] = {first.port(), second.port()}, port = freePort();
    ASSERT_TRUE(ports[0] && ports[1]);
    TempDir dir;
    std::ofstream(dir.file("haproxy.cfg"))
        << "defaults\n  mode http\n  timeout connect 1s\n  timeout client 10s\n  timeout server 10s\n"
           "  retries 3\n  option redispatch\n  option http-keep-alive\n"
           "listen collect\n  bind 127.0.0.1:"
        << port << "\n  balance roundrobin\n  server a 127.0.0.1:" << ports[0]
        << " check inter 200ms fall 1\n  server b 127.0.0.1:" << ports[1] << " check inter 200ms fall 1\n";
    QProcess haproxy;
    haproxy.start("haproxy", {"-db", "-f", QString::fromStdString(dir.file("haproxy.cfg"))});
    ASSERT_TRUE(haproxy.waitForStarted(10000)) << "haproxy is not installed";
    ASSERT_TRUE(eventually([&] { return HttpConnection(port).connected(); }));

    constexpr int kClients = 8, kEach = 150;
    std::atomic<int> answered{0}, missed{0};
    std::map<std::string, int> resent[kClients]; // body: attempts that got no 2xx
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back(
            [&, t]
            {
                auto c = std::make_unique<HttpConnection>(port);
                for (int i = 0; i < kEach; ++i)
                {
                    const std::string body = moduleEvent("C", "E", std::to_string(t * 1000 + i));
                    for (int attempt = 0; attempt < 50; ++attempt)
                    {
                        const int status = c->post("/collect", body).status;
                        if (status / 100 == 2)
                        {
                            ++answered;
                            break;
                        }
                        ++resent[t][body], ++missed;
                        c = std::make_unique<HttpConnection>(port);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
            });
    EXPECT_TRUE(eventually([&] { return answered >= kClients * kEach / 3; }));
    first.signal(SIGKILL);
    for (std::thread& t : clients)
        t.join();
    haproxy.kill(), haproxy.waitForFinished(10000);

    EXPECT_EQ(answered, kClients * kEach) << "every hit answered 2xx in the end";
    std::map<std::string, int> stored;
    openPostgresStore(db)->forEach([&](const StoredHit& h) { ++stored[h.body]; });
    int64_t extra = 0;
    for (int t = 0; t < kClients; ++t)
        for (int i = 0; i < kEach; ++i)
        {
            const std::string body = moduleEvent("C", "E", std::to_string(t * 1000 + i));
            const int times = stored[body], unanswered = resent[t].count(body) ? resent[t][body] : 0;
            // A hit stored by the killed collector just before it could answer comes again.
            EXPECT_TRUE(times == 1 || (times > 1 && times <= 1 + unanswered)) << body << " stored " << times;
            extra += std::max(0, times - 1);
        }
    EXPECT_EQ(stored.size(), size_t{kClients * kEach}) << "nothing stored that was not sent";
    EXPECT_LE(extra, kClients) << "at most the hits under way when it was killed";
    std::printf("%d hits answered, %d attempts without 2xx, %lld stored twice\n", answered.load(),
                missed.load(), static_cast<long long>(extra));
}

// A client sending the largest values it can beside honest clients on the same event, all through one
// collector, so that their hits share its transactions: every honest hit is answered 2xx at once and
// stored, and the day's report can still be read. Prints the honest hits answered with and without it.
TEST_F(ScaleOut, APoisonClientSpoilsNoOtherClientsHits)
{
    const std::string db = cluster.freshDatabase();
    Program collector({"serve", "--port", "0", "--db", db});
    const uint16_t port = collector.port();
    ASSERT_TRUE(port);
    // Nine of the largest values one hit could carry fill a 64-bit counter; a tenth would overflow it.
    std::string poison;
    for (int i = 0; i < 9; ++i)
    {
        std::string hit = moduleEvent("Commands", "Execute", "LINE", "poison");
        poison += hit.replace(hit.find("&ev=1"), 5, "&ev=999999999999999999") + "\n";
    }
    constexpr int kHonest = 4, kEach = 100;
    auto honestRound = [&](bool withPoison)
    {
        std::atomic<int> answered{0}, poisonSent{0};
        std::atomic<bool> done{false};
        std::thread attacker;
        if (withPoison)
            attacker = std::thread(
                [&]
                {
                    HttpConnection c(port);
                    while (!done)
                        c.post("/batch", poison), ++poisonSent;
                });
        std::vector<std::thread> clients;
        for (int t = 0; t < kHonest; ++t)
            clients.emplace_back(
                [&, t]
                {
                    HttpConnection c(port);
                    for (int i = 0; i < kEach; ++i)
                        answered += c.post("/collect", moduleEvent("Commands", "Execute", "LINE",
                                                                   "honest" + std::to_string(t)))
                                            .status /
                                        100 ==
                                    2;
                });
        for (std::thread& c : clients)
            c.join();
        done = true;
        if (attacker.joinable())
            attacker.join();
        std::printf("%s: %d of %d honest hits answered 2xx at once, %d poison batches\n",
                    withPoison ? "beside a poison client" : "alone", answered.load(), kHonest * kEach,
                    poisonSent.load());
        return answered.load();
    };
    EXPECT_EQ(honestRound(false), kHonest * kEach);
    EXPECT_EQ(honestRound(true), kHonest * kEach);

    StoreOptions readOnly;
    readOnly.readOnly = true;
    const std::unique_ptr<HitStore> store = openPostgresStore(db, readOnly);
    int64_t honest = 0;
    store->forEach([&](const StoredHit& h)
                   { honest += h.accepted && h.body.find("cid=honest") != std::string::npos; });
    EXPECT_EQ(honest, 2 * kHonest * kEach);
    Rollups rollups;
    ASSERT_NO_THROW(rollups = store->rollups({}));
    const Report report = buildReport(rollups, {});
    EXPECT_EQ(report.commands.values.at("LINE").reports, 2 * kHonest * kEach);
    // Made at start: the partitions of today and the days ahead, into which the hits went or moved.
    const std::string partitions = "SELECT count(*) FROM pg_inherits WHERE inhparent = 'hits'::regclass";
    EXPECT_TRUE(eventually([&] { return rowsOf(db, partitions) == "5\n"; }));
    EXPECT_EQ(rowsOf(db, "SELECT count(*) FROM hits_default"), "0\n");
}

// The database stopped while serving: hits are answered 503 with Retry-After, nothing is lost, and the
// collector stores again by itself once the database is back.
TEST_F(ScaleOut, DatabaseGoneAndBack)
{
    const std::string db = cluster.freshDatabase();
    Program p({"serve", "--port", "0", "--db", db});
    const uint16_t port = p.port();
    EXPECT_EQ(post(port, "/collect", moduleEvent("C", "E", "before")).status, 200);
    // A new connection: the stop's checkpoint may outlast the idle timeout of a kept-alive one.
    ASSERT_TRUE(cluster.control("stop"));
    const HttpResponse refused = post(port, "/collect", moduleEvent("C", "E", "while stopped"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "30");
    EXPECT_EQ(post(port, "/collect", moduleEvent("C", "E", "while stopped")).status, 503)
        << "reconnect fails";
    ASSERT_TRUE(cluster.control("start"));
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        status = post(port, "/collect", moduleEvent("C", "E", "after")).status;
    EXPECT_EQ(status, 200) << "stores again within 5 s";
    std::vector<std::string> bodies;
    openPostgresStore(db)->forEach([&](const StoredHit& h) { bodies.push_back(h.body); });
    EXPECT_EQ(bodies,
              (std::vector<std::string>{moduleEvent("C", "E", "before"), moduleEvent("C", "E", "after")}));
}

// The pages read a hot standby while hits go to the primary: they show what was replayed and how late, and
// the standby going away stops the pages, never the collection.
TEST_F(ScaleOut, DashboardsReadAHotStandby)
{
    const std::string db = cluster.freshDatabase(), other = cluster.freshDatabase();
    ASSERT_TRUE(cluster.control("standby", kStandby));
    const auto onStandby = [](std::string address)
    { return address.replace(address.find("/pg/socket"), 3, "/" + std::string(kStandby)); };
    const std::vector<std::string> admin{"--admin-listen", "127.0.0.1:0", "--admin-no-token"};
    std::vector<std::string> args{"serve", "--port", "0", "--db", db, "--read-db", onStandby(db)};
    args.insert(args.end(), admin.begin(), admin.end());
    Program p(args);
    const uint16_t port = p.port();
    ASSERT_TRUE(p.process.canReadLine() || p.process.waitForReadyRead(10000));
    const std::string pages = p.process.readLine().toStdString(), prefix = "admin pages on http://127.0.0.1:";
    ASSERT_EQ(pages.rfind(prefix, 0), 0u) << pages;
    const auto adminPort = static_cast<uint16_t>(std::atoi(pages.c_str() + prefix.size()));

    EXPECT_EQ(post(port, "/collect", moduleEvent("C", "E", "replayed")).status, 200);
    EXPECT_TRUE(eventually(
        [&] { return get(adminPort, "/api/report").body.find("\"stored\":1,") != std::string::npos; }));
    // Nothing is written after that hit: the time since it, as the standby tells it, grows from 0.
    const std::regex replica(R"(\{"replica":true,"lag_seconds":(\d+\.\d{3}),)"
                             R"("data_as_of":"\d{4}-\d\d-\d\dT[\d:.]{12}Z",)"
                             R"re("first_day":"(\d{4}-\d\d-\d\d)","last_day":"\2"\})re");
    std::smatch lag;
    std::string status;
    EXPECT_TRUE(eventually(
        [&]
        {
            return std::regex_match(status = get(adminPort, "/api/status").body, lag, replica) &&
                   std::stod(lag[1]) > 0;
        }))
        << status;
    EXPECT_EQ(ReplicaStatus(db).json(), R"({"replica":false,"lag_seconds":null,"data_as_of":null})");

    ASSERT_TRUE(cluster.control("stop", kStandby));
    EXPECT_EQ(post(port, "/collect", moduleEvent("C", "E", "while the standby is away")).status, 200);
    EXPECT_EQ(openPostgresStore(db)->storedHits(), 2);
    for (const char* api : {"/api/report", "/api/status"})
    {
        const HttpResponse away = get(adminPort, api);
        EXPECT_EQ(away.status, 503) << api;
        EXPECT_NE(away.body.find("database " + onStandby(db)), std::string::npos) << away.body;
    }

    // What it cannot use stops it at start with one line that tells why and no password: a database or a
    // standby of a newer collector's, one not there or refusing the user, an address that is no database.
    TempDir dir;
    ASSERT_TRUE(cluster.control("start", kStandby));
    Cluster::sql(db, "INSERT INTO schema_version (version) VALUES (99)");
    Cluster::sql(db, "CREATE ROLE keeper LOGIN PASSWORD 'right'");
    const std::string hba = cluster.dir + "/pg/data/pg_hba.conf",
                      nowhere = "postgresql:///zncip?host=/nonexistent",
                      keeper = "postgresql:///zncip?host=" + cluster.dir +
                               "/pg/socket&user=keeper&password=secret";
    std::stringstream rules;
    rules << std::ifstream(hba).rdbuf();
    std::ofstream(hba) << "local all keeper scram-sha-256\n" << rules.str();
    Cluster::sql(db, "SELECT pg_reload_conf()");
    const struct
    {
        bool readDb; // --read-db beside a usable --db, or --db itself to serve and report from
        std::string address, message;
    } refusals[] = {
        {false, db, "written by a newer collector"},
        {false, "postgresql:///absent" + db.substr(db.find('?')), "database \"absent\" does not exist"},
        {false, nowhere, "cannot connect to database " + nowhere},
        {false, "postgresql://someone:secret@127.0.0.1:1/zncip",
         "postgresql://someone:***@127.0.0.1:1/zncip"},
        {false, keeper, "user=keeper&password=***: connection to server on socket"},
        {false, keeper, "password authentication failed for user \"keeper\""},
        {true, dir.file("hits.db"), "is not a PostgreSQL address"},
        {true, onStandby(db), "was written by a newer collector"},
        {true, nowhere, "cannot connect to database " + nowhere}};
    for (const auto& row : refusals)
    {
        std::vector<std::vector<std::string>> commands{{"serve", "--port", "0", "--db", row.address},
                                                       {"report", "--db", row.address}};
        if (row.readDb)
        {
            commands = {{"serve", "--port", "0", "--db", other, "--read-db", row.address}};
            commands[0].insert(commands[0].end(), admin.begin(), admin.end());
        }
        for (const std::vector<std::string>& command : commands)
        {
            Program refused(command);
            EXPECT_EQ(refused.wait(), 1) << row.address;
            const std::string err = refused.err();
            EXPECT_NE(err.find(row.message), std::string::npos) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
            EXPECT_EQ(err.find("secret"), std::string::npos) << err;
        }
    }
}

} // namespace
} // namespace zncip::collector::test
