// zq-test-libs: zqpghelper
// The PostgreSQL helper's queries against a real server: the format language
// (placeholders, parameter texts, NULL rewrites, arguments of every width
// read with their own types), the statement cache and prepared statements as
// the server sees them, accessors, asynchronous queries with cancel and
// signals, and the column-exists cache.
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "tests/console/services/pghelper_fixture.h"

namespace {

using zqtest::g_pg;
using zqtest::PgHelperTest;

// Gives each test the table zq.qt, rebuilt by the tests' own session, and two readers for what the
// helper returns. The helper's queries can name the table plainly as qt because its connections
// set the search path to zq,public. Statement and cache counts in the tests hold because every
// test starts with an empty pool, so entry numbers start again at 0.
class PgQueryTest : public PgHelperTest {
 protected:
  void SetUp() override {
    // Must come first: it closes the helper's sessions, and one left inside a transaction that had
    // touched qt would make the DROP below wait for its lock.
    PgHelperTest::SetUp();
    // The expected counts rest on these rows: c is NULL just in row 7, b just in row 9, and a has
    // no NULL.
    ASSERT_TRUE(g_pg.Exec("DROP TABLE IF EXISTS zq.qt; CREATE TABLE zq.qt (a int, b text, c int);"
                          "INSERT INTO zq.qt VALUES (7, 'x', NULL), (5, 'y', 3), (9, NULL, 4)"));
  }
  // The names and texts of the prepared statements of the helper's session.
  static std::vector<std::string> Prepared() {
    std::vector<std::string> out;
    // The server lists prepared statements per session, so this has to go through the helper and
    // not g_pg. The names are sorted as text, which would put 10 before 2.
    pgResultOwner r(pgTextQuery("SELECT name, statement FROM pg_prepared_statements ORDER BY name"));
    // A failed query leaves r empty and so yields an empty list, which a caller can't tell from a
    // session without prepared statements.
    for (int i = 0; r && i < pgTupleCount(r.get()); ++i)
      out.push_back(std::string(getTextPtr(r.get(), i, "name")) + "|" + getTextPtr(r.get(), i, "statement"));
    return out;
  }
  // Turns each outcome into a text, so a failed comparison shows what happened. isNullValue gives
  // -1 for an unknown column or row; that is not 1, so the call goes on to getTextPtr, whose null
  // pointer becomes "<fail>".
  static std::string Cell(pgResult* r, const char* column, int row = 0) {
    if (r == nullptr) return "<no result>";
    if (isNullValue(r, row, column) == 1) return "<null>";
    char* text = getTextPtr(r, row, column);
    return text != nullptr ? text : "<fail>";
  }
};

TEST_F(PgQueryTest, CodesBecomeParametersOfACachedPreparedStatement) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  int pid = BackendPid();
  // Remembers how much the server has already logged for this backend, the pid query included, so
  // that the entries before the tested query can be cut off below.
  size_t from = g_pg.Logged(pid).size();
  pgResultOwner r(pgQuery("SELECT a, b FROM qt WHERE a = %d AND b = %s", 7, "x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(pgTupleCount(r.get()), 1);
  EXPECT_EQ(Cell(r.get(), "b"), "x");
  std::vector<std::string> logged = g_pg.Logged(pid);
  logged.erase(logged.begin(), logged.begin() + static_cast<long>(from));
  // One execution makes two entries: the statement under its prepared name, then its parameters.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "execute 0: SELECT a, b FROM qt WHERE a = $1 AND b = $2");
  EXPECT_EQ(logged[1], "parameters: $1 = '7', $2 = 'x'");
  EXPECT_EQ(log_.Count("Query not in cache, preparing..."), 1);

  // The same format again: cache entry 0, only the parameters travel.
  log_.Clear();
  r.reset(pgQuery("SELECT a, b FROM qt WHERE a = %d AND b = %s", 5, "y"));
  ASSERT_TRUE(r);
  EXPECT_EQ(Cell(r.get(), "a"), "5");
  EXPECT_EQ(log_.Count("Query not in cache"), 0);
  // The cache index doubles as the statement's name on the server: index 0 here, "execute 0" in
  // the server's log above.
  EXPECT_EQ(log_.Count("Executing query with index 0, text: SELECT a, b FROM qt WHERE a = $1 AND b = $2"), 1);
  EXPECT_EQ(log_.Count("Query parameters [2]: $1: \"5\"  $2: \"y\"  "), 1);
  EXPECT_EQ(Prepared(), std::vector<std::string>{"0|SELECT a, b FROM qt WHERE a = $1 AND b = $2"});
  EXPECT_EQ(pgResourcePtr->cache.size(), 1u);

  // A percent sign doubled in the format reaches the server as one.
  r.reset(pgQuery("SELECT 'a%%b' || %s AS v", "c"));
  EXPECT_EQ(Cell(r.get(), "v"), "a%bc");
  // Statements gives the bare SQL, while Logged keeps the "execute 0: " prefix and the parameter
  // lines.
  EXPECT_EQ(g_pg.Statements(pid).back(), "SELECT 'a%b' || $1 AS v");
  // Quotes and backslashes in a parameter are data, never SQL.
  const char* tricky = "O'Brien \\'; DROP TABLE qt; --";
  r.reset(pgQuery("SELECT %s::text AS v", tricky));
  EXPECT_EQ(Cell(r.get(), "v"), tricky);
  // Asked through the tests' own session: all three rows are still there, so the DROP inside the
  // parameter never ran.
  EXPECT_EQ(g_pg.Value("SELECT count(*) FROM zq.qt"), "3");
}

TEST_F(PgQueryTest, NullFlagsRewriteComparisonsAndMakeEntriesOfTheirOwn) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  int pid = BackendPid();
  struct Case {
    int flag;
    int value;
    const char* count;
    const char* statement;
  } cases[] = {
      {1, 0, "1", "SELECT count(*) AS n FROM qt WHERE c IS NULL "},
      {0, 3, "1", "SELECT count(*) AS n FROM qt WHERE c = $1"},
      {-1, 4, "1", "SELECT count(*) AS n FROM qt WHERE c = $1"},
  };
  for (const Case& c : cases) {
    // With the n modifier an int flag comes before the value. The value is passed even when the
    // flag is 1, because the helper has to step over it to reach later arguments. Flag -1 counts
    // as not NULL, like 0.
    pgResultOwner r(pgQuery("SELECT count(*) AS n FROM qt WHERE c = %nd", c.flag, c.value));
    EXPECT_EQ(Cell(r.get(), "n"), c.count) << c.flag;
    EXPECT_EQ(g_pg.Statements(pid).back(), c.statement) << c.flag;
  }
  // Two comparisons, each with its own flag; != becomes IS NOT NULL.
  pgResultOwner r(pgQuery("SELECT count(*) AS n FROM qt WHERE c != %nd AND b != %ns AND a > %d", 1, 0, 0, "x", 6));
  EXPECT_EQ(Cell(r.get(), "n"), "0");  // (9, NULL, 4) has b NULL
  EXPECT_EQ(g_pg.Statements(pid).back(), "SELECT count(*) AS n FROM qt WHERE c IS NOT NULL  AND b != $1 AND a > $2");
  r.reset(pgQuery("SELECT count(*) AS n FROM qt WHERE c != %nd AND b != %ns AND a > %d", 1, 0, 1, "", 6));
  EXPECT_EQ(Cell(r.get(), "n"), "0");
  // The rewrite also works without spaces around the equals sign. Row 7 drops out too, since its
  // NULL c makes c != 3 unknown.
  r.reset(pgQuery("SELECT count(*) AS n FROM qt WHERE c != %nd AND b=%ns AND a > %d", 0, 3, 1, "", 6));
  EXPECT_EQ(Cell(r.get(), "n"), "1");  // c = 3 is skipped, (9, NULL, 4) counts
  EXPECT_EQ(g_pg.Statements(pid).back(), "SELECT count(*) AS n FROM qt WHERE c != $1 AND b IS NULL  AND a > $2");
  // <= and >= are not equality tests: the flag makes a NULL parameter.
  r.reset(pgQuery("SELECT count(*) AS n FROM qt WHERE c >= %nd", 1, 0));
  // Comparing with NULL is true for no row, so the count is 0 although two rows have a c.
  EXPECT_EQ(Cell(r.get(), "n"), "0");
  EXPECT_EQ(g_pg.Statements(pid).back(), "SELECT count(*) AS n FROM qt WHERE c >= $1");
  // Outside a comparison a set flag sends NULL.
  r.reset(pgQuery("SELECT %nd::int AS v, %nd::int AS w", 1, 11, 0, 12));
  EXPECT_EQ(Cell(r.get(), "v"), "<null>");
  EXPECT_EQ(Cell(r.get(), "w"), "12");
  EXPECT_EQ(g_pg.Logged(pid).back(), "parameters: $1 = NULL, $2 = '12'");

  // Each rewritten text is a statement of its own.
  EXPECT_EQ(pgResourcePtr->cache.size(), 7u);
  // Eight formatted queries make seven entries, because flags 0 and -1 gave the same text, c = $1.
  // The listing query itself adds no entry.
  EXPECT_EQ(Prepared().size(), 7u);
}

TEST_F(PgQueryTest, ArgumentsAreReadWithTheirOwnTypes) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  int pid = BackendPid();
  // This is 2^53 + 1, which a double cannot hold; a detour through floating point would come back
  // as 9007199254740992.
  const long long big = 9007199254740993LL;
  // Mixes widths on purpose: one argument read with the wrong type would shift or spoil those
  // after it. The %z takes the 99 and sends nothing, so the 19 arguments, two of them NULL flags,
  // become 16 parameters.
  pgResultOwner r(pgQuery(
      "SELECT %hu::int AS hu, %lld::bigint AS ll, %lf::float8 AS lf, %s::text AS s, %nf::float4 AS nf, "
      "%d::int AS d, %ld::bigint AS l, %lu::numeric AS lu, %llu::numeric AS llu, %g::float4 AS g, "
      "%c::text AS c, %hd::int AS hd, %u::bigint AS u, %z%lg::float8 AS lg, %nlld::bigint AS nll, %hf::float8 AS hf",
      65535, big, 2.5, "text", 1, 7.25, 42, -5000000000L, ULONG_MAX, 18446744073709551615ULL, 0.1, 'A',
      65534, 4294967295U, 99, 1e20, 0, -7LL, -0.5));
  ASSERT_TRUE(r);
  EXPECT_EQ(Cell(r.get(), "hu"), "65535");
  EXPECT_EQ(Cell(r.get(), "ll"), "9007199254740993");
  EXPECT_EQ(getLongLongValue(r.get(), 0, "ll"), big);
  EXPECT_EQ(getDoubleValue(r.get(), 0, "lf"), 2.5);
  EXPECT_EQ(Cell(r.get(), "s"), "text");
  EXPECT_EQ(Cell(r.get(), "nf"), "<null>");
  EXPECT_EQ(Cell(r.get(), "d"), "42");
  EXPECT_EQ(Cell(r.get(), "l"), "-5000000000");
  EXPECT_EQ(Cell(r.get(), "lu"), "18446744073709551615");
  EXPECT_EQ(getULongValue(r.get(), 0, "lu"), ULONG_MAX);
  EXPECT_EQ(Cell(r.get(), "llu"), "18446744073709551615");
  EXPECT_EQ(Cell(r.get(), "g"), "0.1");
  EXPECT_EQ(Cell(r.get(), "c"), "A");
  // The h modifier narrows to 16 bits with a sign: 65534 - 65536 = -2.
  EXPECT_EQ(Cell(r.get(), "hd"), "-2");
  EXPECT_EQ(Cell(r.get(), "u"), "4294967295");
  EXPECT_EQ(getDoubleValue(r.get(), 0, "lg"), 1e20);
  EXPECT_EQ(Cell(r.get(), "nll"), "-7");
  EXPECT_EQ(Cell(r.get(), "hf"), "-0.5");
  EXPECT_EQ(pgResultStatus(r.get()), 0);
  // The texts sent, as the helper printed them.
  EXPECT_EQ(log_.Count("Query parameters [16]: $1: \"65535\"  $2: \"9007199254740993\"  $3: \"2.500000\"  "
                       "$4: \"text\"  $5: (null)  $6: \"42\"  $7: \"-5000000000\"  $8: \"18446744073709551615\"  "
                       "$9: \"18446744073709551615\"  $10: \"0.100000\"  $11: \"A\"  $12: \"-2\"  "
                       "$13: \"4294967295\"  $14: \"100000000000000000000.000000\"  $15: \"-7\"  "
                       "$16: \"-0.500000\"  "),
            1)
      << log_.Text();
  // The values as the server took them.
  EXPECT_EQ(g_pg.Logged(pid).back(),
            "parameters: $1 = '65535', $2 = '9007199254740993', $3 = '2.5', $4 = 'text', $5 = NULL, $6 = '42', "
            "$7 = '-5000000000', $8 = '18446744073709551615', $9 = '18446744073709551615', $10 = '0.1', "
            "$11 = 'A', $12 = '-2', $13 = '4294967295', $14 = '1e+20', $15 = '-7', $16 = '-0.5'");

  // A NULL comparison of a double, then a 64-bit value: the rewrite passes
  // over the double as a double.
  r.reset(pgQuery("SELECT a AS v FROM qt WHERE c = %nlf AND a = %lld", 1, 3.5, 7LL));
  // Only row 7 has a NULL c. Finding it proves that 7LL was read correctly after the skipped 3.5.
  EXPECT_EQ(pgTupleCount(r.get()), 1);
  EXPECT_EQ(Cell(r.get(), "v"), "7");
  EXPECT_EQ(g_pg.Logged(pid).back(), "parameters: $1 = '7'");
}

TEST_F(PgQueryTest, FormatsOutsideTheLanguageAreRefusedAndNotCached) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  struct Case {
    const char* format;
    const char* message;
  } cases[] = {
      {"SELECT %x", "Invalid format code: %x"},   {"SELECT %lx", "Modifier was: l"},
      {"SELECT %hs", "Invalid format code: %s"},  {"SELECT %llf", "Invalid format code: %f"},
      {"SELECT %Zd", "Invalid format code: %Z"},  {"SELECT %nz", "Invalid format code: %z"},
      {"SELECT 1 %", "No modifier for format code"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count of 1 belongs to this format alone.
    log_.Clear();
    EXPECT_EQ(pgQuery(c.format, 1), nullptr) << c.format;
    EXPECT_EQ(log_.Count(c.message), 1) << c.format << "\n" << log_.Text();
  }
  EXPECT_EQ(pgQuery(nullptr), nullptr);
  EXPECT_EQ(pgQuery(""), nullptr);
  EXPECT_EQ(log_.Count("Null format string"), 2);
  // A NULL text argument is refused rather than sent as "(null)".
  EXPECT_EQ(pgQuery("SELECT %s::text AS v", static_cast<const char*>(nullptr)), nullptr);
  // A statement the server refuses at preparation leaves no entry; one that
  // fails at execution keeps it.
  EXPECT_EQ(pgQuery("SELECT nosuchcolumn FROM qt WHERE a = %d", 1), nullptr);
  // The server learns the divisor at execution, so preparation succeeds and the division by zero
  // comes later.
  EXPECT_EQ(pgQuery("SELECT 1 / %d AS v", 0), nullptr);
  EXPECT_EQ(log_.Count("Execution of statement with index"), 1);
  EXPECT_EQ(log_.Count("Query parameters [1]: $1: \"0\""), 1);
  ASSERT_EQ(pgResourcePtr->cache.size(), 2u);  // "SELECT %s::text AS v" and "SELECT 1 / %d"
  // The statement with the NULL text argument counts here: it was prepared before its argument was
  // refused.
  EXPECT_EQ(Prepared().size(), 2u);
}

TEST_F(PgQueryTest, WithoutPreparedStatementsQueriesRunWithParameters) {
  ASSERT_EQ(pgOpen("svc02", 0), 0);
  int pid = BackendPid();
  pgResultOwner r(pgQuery("SELECT b AS v FROM qt WHERE a = %d", 5));
  EXPECT_EQ(Cell(r.get(), "v"), "y");
  // The last entry holds the parameters, so the statement is the one before it. This has to be
  // read before Prepared(), whose own query is logged as well.
  EXPECT_EQ(g_pg.Logged(pid).end()[-2], "execute <unnamed>: SELECT b AS v FROM qt WHERE a = $1");
  EXPECT_TRUE(Prepared().empty());
  // Switched on later, the cached statement is prepared on first use.
  ASSERT_EQ(pgOpen("svc02", 1), 0);
  r.reset(pgQuery("SELECT b AS v FROM qt WHERE a = %d", 7));
  EXPECT_EQ(Cell(r.get(), "v"), "x");
  // The run without preparation had already cached the text as entry 0, so the statement now gets
  // that number as its name.
  EXPECT_EQ(g_pg.Logged(pid).end()[-2], "execute 0: SELECT b AS v FROM qt WHERE a = $1");
  EXPECT_EQ(Prepared(), std::vector<std::string>{"0|SELECT b AS v FROM qt WHERE a = $1"});
  // A query that needs a connection opens the last service when none is current.
  pgClose();
  r.reset(pgQuery("SELECT %d AS v", 3));
  EXPECT_EQ(Cell(r.get(), "v"), "3");
  EXPECT_EQ(pgResourcePtr->hostname, "svc02");
}

TEST_F(PgQueryTest, AccessorsConvertAndFlagFailures) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  pgResultOwner r(pgTextQuery(
      "SELECT 't'::text AS t, 'f'::text AS f, 'x'::text AS x, '12abc'::text AS n, ''::text AS e, NULL::int AS z, "
      "'1.5e3'::text AS d, '99999999999999999999'::text AS huge, '-9223372036854775808'::text AS ll, 'a' AS dup, "
      "'b' AS dup"));
  ASSERT_TRUE(r);
  pgResult* res = r.get();
  EXPECT_EQ(pgTupleCount(res), 1);
  // Columns count from 0 and t to ll take 0 to 8, so the first of the two dup columns is 9; the
  // second can't be reached by name.
  EXPECT_EQ(getColumnIndex(res, "dup"), 9);
  EXPECT_EQ(getColumnIndex(res, "none"), -1);
  EXPECT_EQ(getBoolValue(res, 0, "t"), 1);
  EXPECT_EQ(getBoolValue(res, 0, "f"), 0);
  EXPECT_EQ(pgResultStatus(res), 0);
  // A value that is neither t nor f reads as 0, the same as false, so the result's status is what
  // tells them apart. The status stays at -1 until it is cleared.
  EXPECT_EQ(getBoolValue(res, 0, "x"), 0);
  EXPECT_EQ(pgResultStatus(res), -1);
  EXPECT_EQ(log_.Count("invalid value(x) in result"), 1);
  EXPECT_EQ(pgResultStatus(pgResultClearStatus(res)), 0);
  // Leading digits are enough: the rest, "abc", is ignored without a failure, while a text with no
  // digits at all is flagged.
  EXPECT_EQ(getLongValue(res, 0, "n"), 12);
  EXPECT_EQ(pgResultStatus(res), 0);
  EXPECT_EQ(getLongValue(res, 0, "e"), 0);
  EXPECT_EQ(pgResultStatus(res), -1);
  pgResultClearStatus(res);
  EXPECT_EQ(isNullValue(res, 0, "z"), 1);
  EXPECT_EQ(isNullValue(res, 0, "t"), 0);
  EXPECT_EQ(getLongValue(res, 0, "z"), 0);  // NULL reads as an empty text
  // Clears first, whatever the NULL read left, so that the status check after the next two reads
  // speaks for them alone.
  EXPECT_EQ(pgResultStatus(pgResultClearStatus(res)), 0);
  EXPECT_EQ(getDoubleValue(res, 0, "d"), 1500.0);
  // The lowest 64-bit value must pass as a valid number, though strtoll also returns it on
  // overflow; the status of 0 below shows it was not taken for one.
  EXPECT_EQ(getLongLongValue(res, 0, "ll"), LLONG_MIN);
  EXPECT_EQ(pgResultStatus(res), 0);
  // The text is above 18446744073709551615. strtoul itself would return ULONG_MAX; the accessor
  // gives 0 and flags the result. Errno 34 is ERANGE on Linux.
  EXPECT_EQ(getULongValue(res, 0, "huge"), 0u);
  EXPECT_EQ(log_.Count("strtoul(99999999999999999999) failed with errno 34"), 1);
  EXPECT_EQ(getLongValue(res, 0, "t"), 0);  // no digits
  EXPECT_EQ(log_.Count("strtol(t) failed"), 1);
  pgResultClearStatus(res);
  char* copy = getTextCopy(res, 0, "n");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "12abc");
  // The copy belongs to the caller and is released with free.
  free(copy);
  char* text = nullptr;
  EXPECT_EQ(getTextValue(&text, res, 0, "dup"), 0);
  EXPECT_STREQ(text, "a");
  EXPECT_EQ(pgResultStatus(res), 0);
  // Failures: unknown column, NULL name, a row out of range.
  EXPECT_EQ(getTextPtr(res, 0, "none"), nullptr);
  EXPECT_EQ(log_.Count("Invalid column name: 'none'"), 1);
  EXPECT_EQ(getTextValue(&text, res, 0, nullptr), -1);
  // The result has one row, so row 1 is already out of range.
  EXPECT_EQ(getTextValue(&text, res, 1, "t"), -1);
  EXPECT_EQ(isNullValue(res, 5, "t"), -1);
  EXPECT_EQ(pgResultStatus(res), -1);
  // A NULL result.
  EXPECT_EQ(pgResultOk(nullptr), -1);
  EXPECT_EQ(pgResultStatus(nullptr), -1);
  EXPECT_EQ(pgTupleCount(nullptr), 0);
  EXPECT_EQ(pgAffectedRows(nullptr), 0);
  EXPECT_EQ(getTextPtr(nullptr, 0, "t"), nullptr);
  EXPECT_EQ(getBoolValue(nullptr, 0, "t"), 0);
  EXPECT_EQ(isNullValue(nullptr, 0, "t"), -1);
  EXPECT_EQ(getColumnIndex(nullptr, "t"), -1);
  EXPECT_EQ(pgFreeResult(nullptr), 0);
  // Affected rows of a command.
  r.reset(pgQuery("UPDATE qt SET c = c + %d WHERE c IS NOT NULL", 1));
  EXPECT_EQ(pgResultOk(r.get()), 0);
  // Rows 5 and 9 have a c; row 7 is left out by the WHERE clause.
  EXPECT_EQ(pgAffectedRows(r.get()), 2);
  EXPECT_EQ(pgTupleCount(r.get()), 0);
  pgResult* owned = pgTextQuery("SELECT 1 AS v");
  EXPECT_EQ(pgAffectedRows(owned), 1);
  // Takes the pointer's address so it can set it to null, and a later free of a null result does
  // no harm.
  EXPECT_EQ(pgFreeResultRef(&owned), 0);
  EXPECT_EQ(owned, nullptr);
}

TEST_F(PgQueryTest, TextQueriesReportFailuresAndOverlongTexts) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  pgResultOwner r(pgTextQueryf("SELECT %d + %d AS v", 40, 2));
  EXPECT_EQ(Cell(r.get(), "v"), "42");
  char small[16];
  // The full text has 26 characters. Cut to fit 16 bytes it would be "SELECT 1 AS val", which is
  // valid SQL, so running a truncated text would go unnoticed; the helper refuses it instead.
  EXPECT_EQ(pgTextQuerySn(small, sizeof small, "SELECT %d AS value_too_long", 1), nullptr);
  char big[64];
  r.reset(pgTextQuerySn(big, sizeof big, "SELECT %d AS v", 5));
  EXPECT_EQ(Cell(r.get(), "v"), "5");
  EXPECT_EQ(pgTextQuery("SELEKT 1"), nullptr);
  EXPECT_EQ(log_.Count("Query string was: SELEKT 1"), 1);
  EXPECT_EQ(log_.Count("executeTextQuery returned null result"), 1);
  EXPECT_EQ(pgTextQuery(nullptr), nullptr);
  char error[256];
  pgLastError(error, sizeof error);
  // The error is still that of the SELEKT query: the NULL query after it did not replace it.
  EXPECT_NE(std::string(error).find("syntax error"), std::string::npos) << error;
}

// Written by a signal handler, hence the type that may be set there.
volatile sig_atomic_t g_alarms = 0;

TEST_F(PgQueryTest, AsyncQueriesArePolledCancelledAndInterrupted) {
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  // A quick query: wait until it is done.
  pgResultOwner r(pgAsyncSend("SELECT 42 AS v"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->query, "SELECT 42 AS v");
  int done = 0;
  // A return of 0 means not done yet. The bounded number of tries makes a stuck query fail the
  // test instead of hanging it.
  for (int i = 0; i < 600 && !done; ++i) done = pgAsyncWait(r.get(), 100);
  ASSERT_EQ(done, 1);
  EXPECT_EQ(pgResultOk(r.get()), 0);
  EXPECT_EQ(Cell(r.get(), "v"), "42");

  // A long query: not done at once, cancelled, done with a failure.
  r.reset(pgAsyncSendf("SELECT pg_sleep(%d)", 60));
  ASSERT_TRUE(r);
  EXPECT_EQ(pgAsyncPoll(r.get()), 0);
  // Both a running query and an interrupted wait return 0; errno tells them apart, 0 here and
  // EINTR in the signal case below.
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(pgAsyncCancel(), 0);
  // The cancel is just a request. The query's end still has to be collected before the connection
  // can take another one.
  EXPECT_EQ(pgAsyncWait(r.get(), 60000), 1);
  EXPECT_EQ(pgResultOk(r.get()), -1);
  EXPECT_EQ(log_.Count("canceling statement due to user request"), 1);
  EXPECT_EQ(log_.Count("Query string was: SELECT pg_sleep(60)"), 1);
  EXPECT_EQ(HelperValue("SELECT 'usable' AS v"), "usable");

  // A signal ends the wait early; the query goes on.
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_alarms = 1; };
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  r.reset(pgAsyncSend("SELECT pg_sleep(60)"));
  ASSERT_TRUE(r);
  // Fires every 20 ms and not just once, because a single signal could arrive before the wait has
  // begun and be missed.
  itimerval every{{0, 20000}, {0, 20000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  int result = pgAsyncWait(r.get(), 60000);
  // Saved at once, since the calls that follow may change errno.
  int saved = errno;
  itimerval off{};
  // The timer stops before the old handler returns; a late SIGALRM with the default action would
  // end the test program.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(saved, EINTR);
  EXPECT_GT(g_alarms, 0);
  EXPECT_EQ(log_.Count("Leaving early; signal arrived"), 1);
  // The interrupted wait left the query running, so it is cancelled and collected before the next
  // one is sent.
  EXPECT_EQ(pgAsyncCancel(), 0);
  EXPECT_EQ(pgAsyncWait(r.get(), 60000), 1);

  // A statement that fails leaves the result without a libpq result.
  r.reset(pgAsyncSend("SELECT 1 / 0"));
  // Still 1 from the first query; without the reset the loop would not run at all.
  done = 0;
  for (int i = 0; i < 600 && !done; ++i) done = pgAsyncWait(r.get(), 100);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(r->result);
  EXPECT_EQ(pgResultOk(r.get()), -1);
  // A null result counts as done, so a polling loop ends even when the send failed.
  EXPECT_EQ(pgAsyncWait(nullptr, 0), 1);
  pgCloseAll();
  EXPECT_EQ(pgAsyncCancel(), -1);
}

TEST_F(PgQueryTest, ColumnCacheHoldsThirtyTwoPairsPerConnection) {
  EXPECT_EQ(pgCECset("t", "c", 1), -1);  // no connection
  EXPECT_EQ(pgCECget("t", "c"), -1);
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  // A pair not in the cache gives -1, distinct from a stored 0.
  EXPECT_EQ(pgCECget("t", "c"), -1);
  EXPECT_EQ(log_.Count("pgCECptr is NULL"), 1);
  // Fills table0 to table31 with alternating 0 and 1, so the lookups below can tell a right answer
  // from a constant one.
  for (int i = 0; i < PG_CEC_ENTRIES; ++i)
    ASSERT_EQ(pgCECset(("table" + std::to_string(i)).c_str(), "col", i % 2), 0) << i;
  EXPECT_EQ(pgCECset("table32", "col", 1), -1);
  EXPECT_EQ(log_.Count("CEC table overflow"), 1);
  EXPECT_EQ(pgCECget("table32", "col"), -1);
  // The refused 33rd pair pushed nothing out: the first entry is still there.
  EXPECT_EQ(pgCECget("table0", "col"), 0);
  EXPECT_EQ(pgCECget("table31", "col"), 1);
  // Names must match in full: table3 is stored with "col", and neither a shorter nor a longer
  // column name finds it.
  EXPECT_EQ(pgCECget("table3", "co"), -1);
  EXPECT_EQ(pgCECget("table3", "colx"), -1);
  // Another connection has a cache of its own.
  ASSERT_EQ(pgOpen("svc03", 1), 0);
  EXPECT_EQ(pgCECset(nullptr, "c", 1), -1);
  EXPECT_EQ(pgCECset("t", nullptr, 1), -1);
  EXPECT_EQ(pgCECset("", "c", 1), -1);
  EXPECT_EQ(pgCECset("t", "c", 1), 0);
  EXPECT_EQ(pgCECget("table0", "col"), -1);
  EXPECT_EQ(pgCECget("t", "c"), 1);
}

}  // namespace
