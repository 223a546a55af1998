// Directory listing, HTML tag removal, plurals, search and overwrite inside
// an open file, character replacement.
#include "console/term/texthelp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/fd.h"
#include "tests/support/tmpdir.h"

namespace {

using zqtest::ReadFile;
using zqtest::RunShell;
using zqtest::TempDir;
using zqtest::WriteFile;

// Uses EXPECT because gtest's ASSERT macros only work in functions that return void. A failed open
// is reported with its path, and the caller carries on with an empty pointer.
FilePtr Open(const std::string& path, const char* mode) {
  FilePtr fp(fopen(path.c_str(), mode));
  EXPECT_TRUE(fp) << path;
  return fp;
}

// Runs fn with stderr going to a file and returns what it wrote there.
template <typename Fn>
std::string CaptureStderr(const TempDir& dir, Fn fn) {
  // Output is caught at descriptor level, so anything written to descriptor 2 lands in the file,
  // whether or not it went through stdio.
  std::string path = dir.file("stderr.txt");
  // Text still buffered from before the call must leave now, or it would end up in the captured
  // file.
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, STDERR_FILENO);
  // Descriptor 2 now refers to the same open file, so the extra descriptor can go.
  close(fd);
  fn();
  // Flush again before descriptor 2 is switched back; otherwise buffered output of fn would go to
  // the real stderr and be absent from the result.
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return ReadFile(path);
}

TEST(ReadDirNoDots, SameEntriesAsPythonScandir) {
  TempDir dir;
  // Several names begin with dots, so a filter that looks only at the first character, or at the
  // first two, would drop real entries. Only the exact names "." and ".." may be left out.
  for (const char* name : {"a", ".hidden", "..double", "...", "with space", "new\nline", "x.y"}) {
    ASSERT_TRUE(WriteFile(dir.file(name), "x"));
  }
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("a", dir.file("link").c_str()), 0);

  std::string out;
  // Names are joined with NUL, the one separator that cannot be part of a file name; one of the
  // names here contains a newline.
  ASSERT_EQ(RunShell("/usr/bin/python3 -c 'import os,sys; sys.stdout.write(\"\\0\".join(e.name for e in "
                     "os.scandir(sys.argv[1])))' '" +
                         dir.path() + "'",
                     &out),
            0);
  std::set<std::string> want;
  // The last name has no separator behind it, so the rest of the string is taken as a piece. For
  // "a\0b" (3 bytes) the pieces start at 0 and 2, then pos becomes 4 and the loop ends.
  for (size_t pos = 0; pos <= out.size();) {
    size_t end = out.find('\0', pos);
    if (end == std::string::npos) end = out.size();
    want.insert(out.substr(pos, end - pos));
    pos = end + 1;
  }
  // Seven files, one directory and one symbolic link. Checking this first keeps a broken reference
  // listing from being compared with the result.
  ASSERT_EQ(want.size(), 9u);

  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> got;
  while (struct dirent* e = ReadDirNoDots(d)) EXPECT_TRUE(got.insert(e->d_name).second) << e->d_name;
  // Asking again after the end must still give null, not start over.
  EXPECT_EQ(ReadDirNoDots(d), nullptr);
  closedir(d);
  EXPECT_EQ(got, want);
  EXPECT_EQ(ReadDirNoDots(nullptr), nullptr);

  TempDir empty;
  d = opendir(empty.path().c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ReadDirNoDots(d), nullptr);
  closedir(d);
}

TEST(StripHtmlTags, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<html><b>bold</b> a\\<b</html>", "bold a\\<b"},
      {"<HTML>Hello <i>there</i>", "Hello there"},
      {"<HtMl>x", "x"},
      {"plain <b>text</b>", "plain <b>text</b>"},    // not html: unchanged
      {" <html>x</html>", " <html>x</html>"},
      {"<html", "<html"},
      {"<html>", ""},
      {"<html><a <b> c>x<y>z", "xz"},                // nesting: the tag ends when depth is back at 0
      {"<html><a \\> b>x", "x"},                     // an escaped '>' does not close
      {"<html><a \\< b>x", "x"},                     // nor an escaped '<' deepen
      {"<html>1 \\> 2 \\\\<i>3", "1 \\> 2 \\\\<i>3"},  // '<' after a backslash is kept, and the backslashes
      {"<html>keep<unclosed tag to the end", "keep"},
      {"<html>a > b", "a > b"},                      // a stray '>' outside a tag is text
  };
  for (const Case& c : cases) {
    // The copy includes the terminating NUL and the length passed counts it. The heap buffer is
    // exactly that long, so an access past the end is visible to ASan.
    std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
    EXPECT_EQ(StripHtmlTags(buf.data(), static_cast<int>(buf.size())), buf.data());
    EXPECT_STREQ(buf.data(), c.want) << c.in;
  }
  EXPECT_EQ(StripHtmlTags(nullptr, 10), nullptr);
}

TEST(StripHtmlTags, StaysWithinTheLength) {
  // No NUL within the length: only the first length bytes count and the
  // terminator lands inside them (ASan reports any access beyond).
  const std::string text = "<html>abc<b>defgh";
  // The 14 bytes are 6 for "<html>", 3 for "abc", 3 for "<b>" and 2 for "de". Removing the tags
  // leaves 5 characters, so there is room for the terminator inside the buffer.
  std::vector<char> buf(text.begin(), text.begin() + 14);  // "<html>abc<b>de"
  StripHtmlTags(buf.data(), static_cast<int>(buf.size()));
  EXPECT_STREQ(buf.data(), "abcde");
  std::vector<char> shortbuf(text.begin(), text.begin() + 5);  // "<html" only: not html
  StripHtmlTags(shortbuf.data(), 5);
  // Compared as a byte range because this buffer has no terminator: the text was not taken as HTML
  // and stays as it was.
  EXPECT_EQ(std::string(shortbuf.begin(), shortbuf.end()), "<html");
  char one[] = "<html>x";
  StripHtmlTags(one, 0);
  EXPECT_STREQ(one, "<html>x");
}

TEST(Plural, Words) {
  EXPECT_STREQ(PluralSuffix(1), "");
  EXPECT_STREQ(PluralSuffix(0), "s");
  EXPECT_STREQ(PluralSuffix(2), "s");
  // Only exactly 1 is singular; zero and negative counts take the plural.
  EXPECT_STREQ(PluralSuffix(-1), "s");
  EXPECT_STREQ(PluralWasWere(1), " was");
  // The result begins with the noun's own ending, so it is appended directly to the word: "file"
  // gives "files were" for 2 and "file was" for 1.
  EXPECT_STREQ(PluralWasWere(2), "s were");
  EXPECT_STREQ(PluralWasWere(0), "s were");
}

TEST(ReplaceChar, EveryOccurrence) {
  char text[] = "a/b/c//";
  // Four characters are replaced here and the result is still 0, so it is not a count of
  // replacements.
  EXPECT_EQ(ReplaceChar(text, '/', '\\'), 0);
  EXPECT_STREQ(text, "a\\b\\c\\\\");
  char high[] = "x\xE9y\xE9";
  // Where char is signed, the stored byte reads as -23 while the argument is 233. The match has to
  // be made on the byte value, or high characters would never be replaced.
  ReplaceChar(high, 0xE9, 'e');
  EXPECT_STREQ(high, "xeye");
  EXPECT_EQ(ReplaceChar(nullptr, 'a', 'b'), 0);
}

TEST(ReadBytes, StopsAtEndOfFile) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("f"), "abcd"));
  FilePtr fp = Open(dir.file("f"), "r");
  // Zero-filled so that the four bytes read below form a terminated string for the comparison.
  char buf[16] = {};
  EXPECT_EQ(ReadBytes(fp.get(), buf, 3), 3);
  EXPECT_EQ(ReadBytes(fp.get(), buf + 3, 10), 1);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(ReadBytes(fp.get(), buf, 10), 0);
  EXPECT_EQ(ReadBytes(fp.get(), buf, 0), 0);
  EXPECT_EQ(ReadBytes(fp.get(), buf, -5), 0);
}

TEST(FindInFile, AcrossPiecesAndFromTheCurrentPosition) {
  TempDir dir;
  std::string data(1000, '\0');  // NUL bytes are ordinary data
  data.replace(197, 6, "NEEDLE");  // across the 200-byte piece boundary
  data.replace(600, 6, "NEEDLE");
  data.replace(994, 6, "ENDING");  // the very last bytes
  ASSERT_TRUE(WriteFile(dir.file("f"), data));
  FilePtr fp = Open(dir.file("f"), "r");
  EXPECT_EQ(FindInFile(fp.get(), "NEEDLE"), 197);
  // The hit covers bytes 197 to 202, so two 200-byte pieces had to be read. The position is left
  // at the end of the second piece, not behind the hit; a caller who wants to work at the hit must
  // seek to the returned offset.
  EXPECT_EQ(ftello(fp.get()), 400);  // behind the bytes read
  // The search resumed at 400, yet the result counts from the start of the file, not from where
  // the search began.
  EXPECT_EQ(FindInFile(fp.get(), "NEEDLE"), 600);
  EXPECT_EQ(FindInFile(fp.get(), "NEEDLE"), -1);
  EXPECT_TRUE(feof(fp.get()));
  // rewind also clears the end-of-file state left by the failed search.
  rewind(fp.get());
  EXPECT_EQ(FindInFile(fp.get(), "ENDING"), 994);
  ASSERT_EQ(fseeko(fp.get(), 198, SEEK_SET), 0);  // inside the first hit: not found there
  EXPECT_EQ(FindInFile(fp.get(), "NEEDLE"), 600);
  ASSERT_EQ(fseeko(fp.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(FindInFile(fp.get(), "N"), 197);

  // Every split of a 100-character text over the piece boundary.
  std::string text(100, 'q');
  // Varying letters make a byte lost or doubled at a piece boundary break the match, which a text
  // of one repeated letter could hide.
  for (int i = 0; i < 100; ++i) text[i] = static_cast<char>('A' + i % 26);
  // At 100 the text ends exactly on the boundary at 200, at 101 its last character falls behind
  // it, at 199 only its first lies before it, and at 200 it starts on it. 299 and 300 do the same
  // around the boundary at 400.
  for (int at : {100, 101, 150, 199, 200, 201, 299, 300}) {
    std::string d2(700, '.');
    d2.replace(at, text.size(), text);
    ASSERT_TRUE(WriteFile(dir.file("g"), d2));
    FilePtr g = Open(dir.file("g"), "r");
    EXPECT_EQ(FindInFile(g.get(), text.c_str()), at);
  }
}

TEST(FindInFile, RefusesEmptyAndOverlongTexts) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("f"), std::string(500, 'a')));
  FilePtr fp = Open(dir.file("f"), "r");
  // The file holds 500 times 'a', so this text does occur; -1 can only come from the length limit.
  // The last check shows that 100 characters are still accepted.
  EXPECT_EQ(FindInFile(fp.get(), std::string(101, 'a').c_str()), -1);
  EXPECT_EQ(FindInFile(fp.get(), ""), -1);
  EXPECT_EQ(FindInFile(fp.get(), nullptr), -1);
  EXPECT_EQ(FindInFile(nullptr, "a"), -1);
  EXPECT_EQ(ftello(fp.get()), 0);  // nothing was read
  EXPECT_EQ(FindInFile(fp.get(), std::string(100, 'a').c_str()), 0);
}

TEST(FindInFile, ReportsTheHitWithSvflag) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("f"), "xxxyz"));
  FilePtr fp = Open(dir.file("f"), "r");
  svflag = 1;
  std::string err = CaptureStderr(dir, [&] { EXPECT_EQ(FindInFile(fp.get(), "yz"), 3); });
  // svflag is global, so it is put back before other tests run with it.
  svflag = 0;
  EXPECT_EQ(err, "Found at offset: 3    ( yz )\n");
}

TEST(SubstituteInFile, MatchesSed) {
  // sed's global literal replacement is the same left-to-right, non-overlapping
  // walk for a text without newlines and a replacement of the same length.
  TempDir dir;
  // The fixed seed gives the same data on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back("aab\n"[rng() % 4]);
  data.replace(0, 3, "aba");  // an occurrence at offset 0
  // The pairs probe where the walk goes on after a hit. In "ababa" the text "aba" counts once,
  // since the next search starts behind it. Replacing "ab" by "aa" turns "abb" into "aab", whose
  // new "ab" must not be replaced again. The last pair changes no byte but still has to be
  // counted.
  struct Case {
    const char* text;
    const char* repl;
  } cases[] = {{"aba", "XYZ"}, {"aa", "ab"}, {"ab", "aa"}, {"b", "a"}, {"aab", "aab"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(dir.file("ours"), data));
    ASSERT_TRUE(WriteFile(dir.file("sed"), data));
    FilePtr fp = Open(dir.file("ours"), "r+");
    int n = SubstituteInFile(fp.get(), c.text, c.repl);
    // The stream must be closed before the file is read by name, so that buffered writes have
    // reached it.
    fp.reset();
    std::string count;
    // Must run before sed edits the same file. grep -o prints one line for each non-overlapping
    // match, so wc counts matches, not matching lines.
    ASSERT_EQ(RunShell(std::string("grep -o '") + c.text + "' '" + dir.file("sed") + "' | wc -l", &count), 0);
    ASSERT_EQ(RunShell(std::string("sed -i 's/") + c.text + "/" + c.repl + "/g' '" + dir.file("sed") + "'"), 0);
    EXPECT_EQ(ReadFile(dir.file("ours")), ReadFile(dir.file("sed"))) << c.text;
    EXPECT_EQ(n, std::stoi(count)) << c.text;
  }
}

TEST(SubstituteInFile, OffsetZeroFromPositionAndSvflag) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("f"), "KEYabcKEY"));
  FilePtr fp = Open(dir.file("f"), "r+");
  svflag = 1;
  std::string err = CaptureStderr(dir, [&] { EXPECT_EQ(SubstituteInFile(fp.get(), "KEY", "new"), 2); });
  svflag = 0;
  fp.reset();
  EXPECT_EQ(ReadFile(dir.file("f")), "newabcnew");
  EXPECT_EQ(err,
            "Found at offset: 0    ( KEY )\n\tSubstituting===> new\n"
            "Found at offset: 6    ( KEY )\n\tSubstituting===> new\n");

  // Only from the current position on.
  ASSERT_TRUE(WriteFile(dir.file("g"), "KEYabcKEY"));
  fp = Open(dir.file("g"), "r+");
  // Offset 1 lies inside the first KEY, so only the one at offset 6 is found and the count is 1.
  ASSERT_EQ(fseeko(fp.get(), 1, SEEK_SET), 0);
  EXPECT_EQ(SubstituteInFile(fp.get(), "KEY", "new"), 1);
  fp.reset();
  EXPECT_EQ(ReadFile(dir.file("g")), "KEYabcnew");
}

TEST(SubstituteInFile, Errors) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("f"), "abcabc"));
  FilePtr ro = Open(dir.file("f"), "r");
  EXPECT_EQ(SubstituteInFile(ro.get(), "abc", "xyz"), -1);  // the stream cannot be written
  FilePtr fp = Open(dir.file("f"), "r+");
  EXPECT_EQ(SubstituteInFile(fp.get(), "abc", ""), -1);      // would never advance
  EXPECT_EQ(SubstituteInFile(fp.get(), "", "x"), -1);
  EXPECT_EQ(SubstituteInFile(fp.get(), std::string(101, 'a').c_str(), "x"), -1);
  // A text that does not occur gives 0, which callers can tell from the -1 of a refused call.
  EXPECT_EQ(SubstituteInFile(fp.get(), "zzz", "yyy"), 0);
  fp.reset();
  // Neither the refused calls nor the search without a hit may have altered the file.
  EXPECT_EQ(ReadFile(dir.file("f")), "abcabc");
}

}  // namespace
