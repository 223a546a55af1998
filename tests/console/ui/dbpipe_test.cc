// A display page's lines through a command: what the command reads, its
// exit status, and the temporary file (private, quoted, removed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "console/ui/dbpage.h"
#include "console/ui/univ.h"
#include "runtime/logger.h"
#include "runtime/process.h"
#include "tests/support/tmpdir.h"

namespace {

// Supplies the line for a row without text of its own. Of the three rows in SetUp only the second
// is empty, and the expected output of the first test has this sentence in its place.
void Text(DISPOBJ* obj) { obj->text = "made by the text procedure"; }

class DbPipe : public testing::Test {
 protected:
  void SetUp() override {
    log_level = 200;
    page_ = DbPageNew();
    page_->headers = {"Task  Node     Type", "----  -------  ----"};
    page_->list = UnivCreate(1, 10, nullptr);
    page_->text_proc = Text;
    for (const char* text :
         {"00001 client1  master", "", "00003 client3  a-row-that-is-longer-than-the-width"}) {
      DispObjPtr obj = DispObjNew(text);
      // The page keeps a plain pointer, taken before release() empties obj.
      page_->objs.push_back(obj.get());
      UnivAddObj(page_->list.get(), obj.release());
    }
    page_->obj_count = 3;
    page_->page_size = 10;
  }
  // The path becomes part of a shell command, so it is quoted as one word.
  std::string Quoted(const std::string& name) const { return ShellQuote(dir_.file(name).c_str()); }

  DbPagePtr page_;
  zqtest::TempDir dir_;
};

TEST_F(DbPipe, CommandReadsTheLinesCutToTheWidth) {
  std::string command = "tee " + Quoted("out");
  // The last row shows the cut: "00003 client3  " takes 15 columns, leaving 15 of the 30 for
  // "a-row-that-is-l".
  EXPECT_EQ(DbPipeLines(page_.get(), command.c_str(), 30), 0);
  EXPECT_EQ(zqtest::ReadFile(dir_.file("out")),
            "Task  Node     Type\n"
            "----  -------  ----\n"
            "00001 client1  master\n"
            "made by the text procedure\n"
            "00003 client3  a-row-that-is-l\n");
}

TEST_F(DbPipe, WidthIsAtMost1023) {
  DISPOBJ* wide = page_->objs[0];
  wide->text = std::string(1100, 'w');
  // Without headers, head -n 1 gets the wide row itself.
  page_->headers.clear();
  page_->obj_count = 1;
  // (The redirections follow the command: a pipeline goes in braces.)
  std::string command = "{ head -n 1 | tr -d '\\n' | wc -c > " + Quoted("count") + "; }";
  EXPECT_EQ(DbPipeLines(page_.get(), command.c_str(), 5000), 0);
  EXPECT_EQ(std::stoi(zqtest::ReadFile(dir_.file("count"))), 1023);
  // Width 0 still runs the command. The redirection truncates the count file, so the 0 cannot be
  // left over from the run before.
  EXPECT_EQ(DbPipeLines(page_.get(), command.c_str(), 0), 0);
  EXPECT_EQ(std::stoi(zqtest::ReadFile(dir_.file("count"))), 0);
}

TEST_F(DbPipe, TheFileIsPrivateAndRemoved) {
  // The command sees its standard input as the file: its name and mode.
  std::string command = "{ readlink /proc/self/fd/0 > " + Quoted("name") +
                        "; stat -L -c %a /proc/self/fd/0 > " + Quoted("mode") + "; }";
  ASSERT_EQ(DbPipeLines(page_.get(), command.c_str(), 80), 0);
  std::string name = zqtest::ReadFile(dir_.file("name"));
  ASSERT_FALSE(name.empty());
  // pop_back needs a non-empty string, which the assertion above ensures.
  name.pop_back();  // the newline
  EXPECT_EQ(name.rfind("/tmp/", 0), 0u) << name;
  // stat -L follows the /proc link; without it the mode would be the link's own.
  EXPECT_EQ(zqtest::ReadFile(dir_.file("mode")), "600\n");
  struct stat st {};
  EXPECT_NE(stat(name.c_str(), &st), 0) << name << " is still there";
}

TEST_F(DbPipe, ExitStatusOfTheCommand) {
  struct Case {
    const char* command;
    int status;
  };
  // The shell's own rules apply: a list ends with its last command's status, so "cat; exit 7"
  // gives 7, and a command that is not found gives 127.
  const Case cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"cat; exit 7", 7},
      {"echo to the void; echo errors too >&2", 0},
      {"kill -9 $$", -1},  // died on a signal
      {"/nonexistent/printer", 127},
  };
  for (const Case& c : cases) EXPECT_EQ(DbPipeLines(page_.get(), c.command, 80), c.status) << c.command;
  EXPECT_EQ(DbPipeLines(page_.get(), nullptr, 80), -1);
}

}  // namespace
