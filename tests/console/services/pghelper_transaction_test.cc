// zq-test-libs: zqpghelper
// The PostgreSQL helper's transactions, COPY and escaping against a real
// server: the exact statements of nested steps, row visibility, failures and
// lost connections inside a transaction, COPY round trips checked with psql's
// \copy, and escaping of quotes and backslashes.
#include <cstdlib>
#include <cstring>

#include "tests/console/services/pghelper_fixture.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::g_pg;
using zqtest::PgHelperTest;

class PgTransactionTest : public PgHelperTest {
 protected:
  void SetUp() override {
    PgHelperTest::SetUp();
    ASSERT_TRUE(g_pg.Exec("DROP TABLE IF EXISTS zq.tt; CREATE TABLE zq.tt (n int)"));
    ASSERT_EQ(pgOpen(nullptr, 1), 0);
    pid_ = BackendPid();
    from_ = g_pg.Statements(pid_).size();
  }
  // Statements the helper's session ran since SetUp (or the last call).
  std::vector<std::string> Ran() {
    std::vector<std::string> ran = StatementsSince(pid_, from_);
    from_ += ran.size();
    return ran;
  }
  static bool Insert(int n) {
    pgResultOwner r(pgQuery("INSERT INTO tt VALUES (%d)", n));
    return pgResultOk(r.get()) == 0;
  }
  // The rows of tt as the tests' own session sees them (committed work).
  static std::string Committed() { return g_pg.Value("SELECT coalesce(string_agg(n::text, ',' ORDER BY n), '') FROM zq.tt"); }
  // The rows of tt as the helper's session sees them.
  static std::string Seen() { return HelperValue("SELECT coalesce(string_agg(n::text, ',' ORDER BY n), '') AS v FROM tt"); }

  int pid_ = 0;
  size_t from_ = 0;
};

TEST_F(PgTransactionTest, NestedStepsRunTheirStatementsAndCount) {
  int a = 0, b = 0;
  ASSERT_EQ(pgPushTransaction(&a), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(pgResourcePtr->savepoints, 1);
  EXPECT_EQ(pgInTransaction(), 1);
  ASSERT_EQ(pgPushTransaction(&b), 0);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(pgResourcePtr->savepoints, 2);
  ASSERT_EQ(pgPopTransaction(1, 2), 0);
  EXPECT_EQ(pgResourcePtr->savepoints, 1);
  ASSERT_EQ(pgPopTransaction(1, 1), 0);
  EXPECT_EQ(pgResourcePtr->savepoints, 0);
  EXPECT_EQ(pgInTransaction(), 0);
  EXPECT_EQ(Ran(), (std::vector<std::string>{"BEGIN;", "SAVEPOINT pghelper_savepoint_2;",
                                             "RELEASE SAVEPOINT pghelper_savepoint_2", "COMMIT;"}));
  EXPECT_EQ(log_.Count("pgPopTransaction was successful; released savepoint 2"), 1);
  EXPECT_EQ(log_.Count("pgPopTransaction was successful; committed transaction"), 1);

  // Id 0 is the innermost step; with nothing open it does nothing.
  EXPECT_EQ(pgPopTransaction(1, 0), 0);
  EXPECT_EQ(log_.Count("pgPopTransaction: nothing to do, returning SUCCESS"), 1);
  ASSERT_EQ(pgPushTransaction(nullptr), 0);
  ASSERT_EQ(pgPushTransaction(nullptr), 0);
  // An id that is not open is refused.
  EXPECT_EQ(pgPopTransaction(1, 3), -1);
  EXPECT_EQ(pgPopTransaction(0, -1), -1);
  EXPECT_EQ(log_.Count("Invalid savepoint identifier \"3\""), 1);
  EXPECT_EQ(pgResourcePtr->savepoints, 2);
  EXPECT_EQ(pgPopTransaction(0, 0), 0);
  EXPECT_EQ(pgPopTransaction(0, 0), 0);
  EXPECT_EQ(pgResourcePtr->savepoints, 0);
  EXPECT_EQ(Ran(), (std::vector<std::string>{"BEGIN;", "SAVEPOINT pghelper_savepoint_2;",
                                             "ROLLBACK TO SAVEPOINT pghelper_savepoint_2",
                                             "RELEASE SAVEPOINT pghelper_savepoint_2", "ROLLBACK;"}));
  EXPECT_EQ(log_.Count("pgPopTransaction was successful; rolled back to and released savepoint 2"), 1);
  EXPECT_EQ(log_.Count("pgPopTransaction was successful; rolled back transaction"), 1);
}

TEST_F(PgTransactionTest, RollingBackASavepointKeepsTheTransaction) {
  int outer = 0, inner = 0;
  ASSERT_EQ(pgPushTransaction(&outer), 0);
  ASSERT_TRUE(Insert(1));
  ASSERT_EQ(pgPushTransaction(&inner), 0);
  ASSERT_TRUE(Insert(2));
  EXPECT_EQ(Seen(), "1,2");
  ASSERT_EQ(pgPopTransaction(0, inner), 0);
  EXPECT_EQ(pgResourcePtr->savepoints, 1);
  EXPECT_EQ(Seen(), "1");
  EXPECT_EQ(Committed(), "");  // still open
  ASSERT_TRUE(Insert(3));
  ASSERT_EQ(pgPopTransaction(1, outer), 0);
  EXPECT_EQ(Committed(), "1,3");

  ASSERT_EQ(pgBegin(), 0);
  ASSERT_TRUE(Insert(4));
  ASSERT_EQ(pgRollback(), 0);
  EXPECT_EQ(pgResourcePtr->savepoints, 0);
  EXPECT_EQ(Committed(), "1,3");
}

TEST_F(PgTransactionTest, AFailedStatementMakesTheCommitFail) {
  ASSERT_EQ(pgBegin(), 0);
  ASSERT_TRUE(Insert(1));
  EXPECT_EQ(pgTextQuery("INSERT INTO tt VALUES ('not a number')"), nullptr);
  // The server answers COMMIT of an aborted transaction with ROLLBACK.
  EXPECT_EQ(pgCommit(), -1);
  EXPECT_EQ(pgResourcePtr->savepoints, 0);
  EXPECT_EQ(log_.Count("Failed to commit transaction; rollback performed"), 1);
  EXPECT_EQ(Committed(), "");
  ASSERT_TRUE(Insert(2));
  EXPECT_EQ(Committed(), "2");
}

TEST_F(PgTransactionTest, AnAbortedTransactionIsRolledBackAfterTheCheckInterval) {
  int id = 0;
  ASSERT_EQ(pgPushTransaction(&id), 0);
  ASSERT_TRUE(Insert(1));
  EXPECT_EQ(pgTextQuery("SELECT 1 / 0"), nullptr);
  AgeLastCheck(130);  // the next check would run its test query
  Ran();
  EXPECT_EQ(pgPopTransaction(0, id), 0);
  EXPECT_EQ(Ran(), std::vector<std::string>{"ROLLBACK;"});
  EXPECT_EQ(pgResourcePtr->savepoints, 0);
  EXPECT_EQ(BackendPid(), pid_);  // the same session, usable at once
  ASSERT_TRUE(Insert(2));
  EXPECT_EQ(Committed(), "2");
}

TEST_F(PgTransactionTest, ATransactionLostWithItsConnectionIsNeverCommitted) {
  ASSERT_EQ(pgBegin(), 0);
  ASSERT_TRUE(Insert(1));
  Terminate(pid_);
  AgeLastCheck(130);
  // A direct open replaces the dead connection and keeps the count.
  ASSERT_EQ(pgOpen(nullptr, 1), 0);
  EXPECT_EQ(pgResourcePtr->savepoints, 1);
  EXPECT_TRUE(pgResourcePtr->transactionLost);
  int second = BackendPid();
  EXPECT_NE(second, pid_);
  // The caller's later statements do not commit on their own ...
  ASSERT_TRUE(Insert(2));
  EXPECT_EQ(Committed(), "");
  // ... and the commit is refused.
  EXPECT_EQ(pgCommit(), -1);
  EXPECT_EQ(pgResourcePtr->savepoints, 0);
  EXPECT_FALSE(pgResourcePtr->transactionLost);
  EXPECT_EQ(Committed(), "");
  ASSERT_TRUE(Insert(3));
  EXPECT_EQ(Committed(), "3");

  // Inside nested steps the lost connection fails every pop, and the counts
  // follow the caller's pops.
  int outer = 0, inner = 0;
  ASSERT_EQ(pgPushTransaction(&outer), 0);
  ASSERT_EQ(pgPushTransaction(&inner), 0);
  Terminate(second);
  AgeLastCheck(130);
  EXPECT_EQ(pgPopTransaction(1, inner), -1);
  EXPECT_EQ(pgResourcePtr->savepoints, 1);
  EXPECT_EQ(log_.Count("Adjusted savepoint count to 1"), 1);
  EXPECT_EQ(pgPopTransaction(1, outer), -1);
  EXPECT_EQ(pgResourcePtr->savepoints, 0);
  EXPECT_EQ(HelperValue("SELECT 'again' AS v"), "again");  // a new session
}

// COPY text format of one field (as pgCopyEscape writes it).
std::string CopyField(const std::string& value, char delimiter) {
  std::string out(2 * value.size() + 1, '\0');
  pgCopyEscape(out.data(), value.c_str(), delimiter);
  out.resize(strlen(out.c_str()));
  return out;
}

TEST(PgCopyEscapeTest, BackslashesLineEndsAndTheDelimiterAreEscaped) {
  struct Case {
    const char* in;
    char delimiter;
    const char* out;
  } cases[] = {
      {"a\tb\\c\nd", '\t', "a\\\tb\\\\c\\\nd"},
      {"x\ry", '\t', "x\\\ry"},
      {"1,2;3", ',', "1\\,2;3"},
      {"", '\t', ""},
      {"plain", '|', "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(CopyField(c.in, c.delimiter), c.out) << c.in;
  char out[4] = "zz";
  pgCopyEscape(out, nullptr, '\t');
  EXPECT_STREQ(out, "");
}

TEST_F(PgTransactionTest, CopyLoadsWhatPsqlReadsBackAndTheReverse) {
  ASSERT_TRUE(g_pg.Exec("DROP TABLE IF EXISTS zq.ct; CREATE TABLE zq.ct (k int, v text)"));
  const std::vector<std::string> values = {"tab\there", "back\\slash", "new\nline", "cr\rhere", "quote ' \"",
                                           "ünïcödé", ""};
  std::string data;
  for (size_t i = 0; i < values.size(); ++i)
    data += std::to_string(i) + "\t" + CopyField(values[i], '\t') + "\n";
  ASSERT_EQ(pgCopyFromStdin("ct", "\t", data.c_str()), 0);
  EXPECT_EQ(log_.Count("COPY command succeeded"), 1);
  EXPECT_EQ(Ran().back(), "COPY \"ct\" FROM STDIN WITH DELIMITER AS '\t';");
  pgResultOwner r(pgTextQuery("SELECT k, v FROM ct ORDER BY k"));
  ASSERT_EQ(pgTupleCount(r.get()), static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(getTextPtr(r.get(), static_cast<int>(i), "v"), values[i]) << i;

  // psql's \copy writes the table in the canonical text form.
  std::string out;
  ASSERT_EQ(g_pg.Psql({"-c", "\\copy zq.ct to stdout"}, &out), 0) << out;
  EXPECT_EQ(out,
            "0\ttab\\there\n1\tback\\\\slash\n2\tnew\\nline\n3\tcr\\rhere\n4\tquote ' \"\n5\tünïcödé\n6\t\n");

  // And psql's \copy loads our escaped text into the same values.
  zqtest::TempDir dir("zqpgcopy");
  ASSERT_TRUE(zqtest::WriteFile(dir.file("data"), data));
  ASSERT_TRUE(g_pg.Exec("TRUNCATE zq.ct"));
  ASSERT_EQ(g_pg.Psql({"-c", "\\copy zq.ct from stdin"}, &out, dir.file("data")), 0) << out;
  r.reset(pgTextQuery("SELECT k, v FROM ct ORDER BY k"));
  ASSERT_EQ(pgTupleCount(r.get()), static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(getTextPtr(r.get(), static_cast<int>(i), "v"), values[i]) << i;
}

TEST_F(PgTransactionTest, CopyTargetsAndDelimitersAreChecked) {
  ASSERT_TRUE(g_pg.Exec("DROP TABLE IF EXISTS zq.ct; CREATE TABLE zq.ct (k int, v text)"));
  // A schema, a column list and another delimiter; data without a final newline.
  ASSERT_EQ(pgCopyFromStdin("zq.ct (v, k)", ",", "a\\,b,1\nc,2"), 0);
  EXPECT_EQ(Ran().back(), "COPY \"zq\".\"ct\" (\"v\", \"k\") FROM STDIN WITH DELIMITER AS ',';");
  EXPECT_EQ(g_pg.Value("SELECT string_agg(k || '=' || v, ';' ORDER BY k) FROM zq.ct"), "1=a,b;2=c");
  // Unquoted names fold to lower case, as the server folds them.
  ASSERT_EQ(pgCopyFromStdin("ZQ.CT", "\t", "3\td\n"), 0);
  EXPECT_EQ(g_pg.Value("SELECT count(*) FROM zq.ct"), "3");

  struct Case {
    const char* table;
    const char* delimiter;
  } refused[] = {
      {"ct; DROP TABLE ct", "\t"}, {"ct (k", "\t"},        {"ct (k,)", "\t"}, {"\"ct\"", "\t"},
      {"", "\t"},                  {"ct", "||"},           {"ct", ""},        {"ct", "'"},
      {"ct", "\\"},                {"ct", "\n"},           {"a.b.c", "\t"},   {"ct extra", "\t"},
  };
  for (const Case& c : refused) EXPECT_EQ(pgCopyFromStdin(c.table, c.delimiter, "9\tz\n"), -1) << c.table;
  EXPECT_EQ(pgCopyFromStdin(nullptr, "\t", ""), -1);
  EXPECT_EQ(g_pg.Value("SELECT count(*) FROM zq.ct"), "3");

  // Data the server rejects fails the COPY and leaves the session usable.
  EXPECT_EQ(pgCopyFromStdin("ct", "\t", "x\ty\n"), -1);
  EXPECT_EQ(log_.Count("Execution of copy (ct) statement failed"), 1);
  EXPECT_EQ(pgCopyFromStdin("nosuchtable", "\t", "1\n"), -1);
  EXPECT_EQ(HelperValue("SELECT count(*) AS v FROM ct"), "3");
  EXPECT_EQ(BackendPid(), pid_);
}

TEST_F(PgTransactionTest, EscapedTextsRoundTripThroughLiterals) {
  const char* texts[] = {"O'Brien", "back\\slash and ''two''", "", "ünïcödé", "; DROP TABLE tt; --'"};
  for (const char* text : texts) {
    char* escaped = nullptr;
    ASSERT_EQ(pgAEscape(&escaped, text), 0) << text;
    std::string literal = escaped;
    free(escaped);
    pgResultOwner r(pgTextQueryf("SELECT '%s'::text AS v", literal.c_str()));
    ASSERT_TRUE(r) << literal;
    EXPECT_STREQ(getTextPtr(r.get(), 0, "v"), text);

    std::string buffer(2 * strlen(text) + 1, 'x');
    ASSERT_EQ(pgEscape(buffer.data(), text), 0);
    EXPECT_STREQ(buffer.c_str(), literal.c_str());
  }
  char* escaped = nullptr;
  ASSERT_EQ(pgAEscape(&escaped, "O'Brien \\ x"), 0);
  // Quotes are doubled; with standard_conforming_strings backslashes stay.
  EXPECT_STREQ(escaped, "O''Brien \\ x");
  free(escaped);
  EXPECT_EQ(pgAEscape(nullptr, "x"), -1);
  EXPECT_EQ(log_.Count("pgAEscape: dest string cannot be null"), 1);
  EXPECT_EQ(pgAEscape(&escaped, nullptr), -1);
  EXPECT_EQ(escaped, nullptr);
  // Text that is not valid in the connection's encoding is refused.
  EXPECT_EQ(pgAEscape(&escaped, "bad \xff byte"), -1);
  EXPECT_EQ(escaped, nullptr);
  char buffer[32];
  EXPECT_EQ(pgEscape(buffer, "bad \xc3"), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(g_pg.Value("SELECT count(*) FROM zq.tt"), "0");
}

}  // namespace
