// Form fields, forms and check-box lists without a screen: creation and
// defaults, lookups stored by width, navigation over focus patterns, items
// bound to bits, and the fatal errors of bad types and records.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/ui/checkbox.h"
#include "console/ui/form.h"
#include "console/ui/formfield.h"
#include "console/ui/inieditor.h"
#include "console/ui/obion.h"
#include "runtime/logger.h"

namespace {

TEST(Fields, CreationTakesTheDefaultsAndTheSecondByte) {
  FieldPtr f = FieldCreate(3, 2, "Server", FT_STRING | FF_PICK_ONE);
  EXPECT_EQ(f->type, FT_STRING);
  EXPECT_EQ(f->magic, FIELD_MAGIC);
  // The low byte of the argument is the type and the second byte is added to the default flags.
  // FF_LEADER is expected here but is gone after FieldDefaultsReset, so this check needs a process
  // in which no reset has run yet.
  EXPECT_EQ(f->flags, FF_SHOWN | FF_FOCUS | FF_ECHO | FF_EDIT | FF_CLEAR_FIRST | FF_ADVANCE |
                          FF_VALIDATE_CHANGED | FF_LEADER | FF_PICK_ONE);
  EXPECT_EQ(std::string(f->label), "Server");
  EXPECT_EQ(f->label_len, 6);
  EXPECT_EQ(f->focus_label_attr, A_BOLD);
  char buf[64] = "";
  FieldSetInput(f.get(), 3, 30, 10, buf, sizeof buf);
  EXPECT_EQ(f->display_width, 12) << "two cells for the brackets";
  EXPECT_EQ(f->fill, '*');
  EXPECT_TRUE(f->flags & FF_SCROLL) << "10 + 1 < 64";

  FieldPtr many = FieldCreate(4, 2, "Disks", FT_STRING | FF_PICK_MANY);
  // Here 10 + 1 is not less than 11, so the whole value fits and the field does not scroll. A
  // pick-many field takes three extra cells instead of two.
  FieldSetInput(many.get(), 4, 30, 10, buf, 11);
  EXPECT_EQ(many->display_width, 13);
  EXPECT_EQ(many->fill, '.');
  EXPECT_FALSE(many->flags & FF_SCROLL);

  // Defaults for later fields: set through a NULL field, then reset.
  FieldSetFill(nullptr, '#');
  FieldSetJustify(nullptr, FJ_RIGHT);
  FieldClearFlags(nullptr, FF_ECHO);
  FieldPtr g = FieldCreate(5, 2, "Password", FT_STRING);
  FieldSetInput(g.get(), 5, 30, 8, buf, 9);
  EXPECT_EQ(g->fill, '#');
  EXPECT_EQ(g->justify, FJ_RIGHT);
  EXPECT_FALSE(g->flags & FF_ECHO);
  FieldDefaultsReset();
  EXPECT_EQ(FieldGetFill(nullptr), '_');
  EXPECT_EQ(FieldGetFlags(nullptr),
            FF_SHOWN | FF_FOCUS | FF_ECHO | FF_EDIT | FF_CLEAR_FIRST | FF_ADVANCE | FF_VALIDATE_CHANGED)
      << "the leader is off after a reset";
  FieldSetMark(g.get(), 1);
  EXPECT_EQ(FieldGetMark(g.get()), 1);
  EXPECT_EQ(g->extra_flags, FX_MARK);
}

TEST(Fields, LookupsStoreTheCodeByWidth) {
  // The entry with the code -1 ends the table and is not counted.
  const FIELD_LOOKUP table[] = {{5, "five"}, {300, "big"}, {7, "seven"}, {-1, nullptr}};
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint8_t u8 = 0;
  struct Case {
    int type;
    void* data;
  } cases[] = {{FT_UINT16, &u16}, {FT_INT32, &i32}, {FT_UINT8, &u8}};
  for (const Case& c : cases) {
    FieldPtr f = FieldCreate(1, 1, "Speed", c.type);
    FieldSetInput(f.get(), 1, 20, 10, c.data, 0);
    // 300 & 0xff is 44; the codes 5 and 7 differ from it, and the low byte of 300 matches, so
    // index 1 is chosen even though 44 itself is not in the table.
    EXPECT_EQ(FieldSetLookup(f.get(), table, 300 & 0xff, 1), 3);
    EXPECT_EQ(f->choice_index, 1) << "the entry whose code's low byte is the current code";
    EXPECT_TRUE(f->flags & FF_LOOKUP);
    // Stores code 300 first and then 7, so the values checked after the loop come from the second
    // store.
    FieldStore(f.get());
    f->choice_index = 2;
    FieldStore(f.get());
    EXPECT_EQ(f->modified, 1);
  }
  EXPECT_EQ(u16, 7);
  EXPECT_EQ(i32, 7);
  EXPECT_EQ(u8, 7);

  // At most 128 entries are taken; the caller's texts when not owned.
  std::vector<FIELD_LOOKUP> many;
  for (int i = 0; i < 200; ++i) many.push_back({i, "entry"});
  many.push_back({-1, nullptr});
  FieldPtr f = FieldCreate(1, 1, "Many", FT_UINT8);
  EXPECT_EQ(FieldSetLookup(f.get(), many.data(), 0, 0), FIELD_LOOKUP_MAX);
  EXPECT_EQ(static_cast<const void*>(f->choices[0]), static_cast<const void*>(many[0].text));
  EXPECT_TRUE(f->extra_flags & FX_CHOICES_NOT_OWNED);
}

// Fields whose flags say whether they take the focus.
struct FormOf {
  // Fills the array directly, so field_count has to be set by hand. release() hands each field
  // over to the form, as nothing here deletes it.
  explicit FormOf(const std::vector<bool>& focus) : form(FormCreate(static_cast<int>(focus.size()))) {
    for (size_t i = 0; i < focus.size(); ++i) {
      FieldPtr f = FieldCreate(static_cast<int>(i), 1, "F", FT_STRING);
      if (!focus[i]) FieldClearFlags(f.get(), FF_FOCUS);
      FormFields(form.get())[i] = f.release();
    }
    form->field_count = static_cast<int16_t>(focus.size());
  }
  FormPtr form;
};

TEST(Forms, NextAndPreviousFieldOverFocusPatterns) {
  // For {true, false, true, false} from 0, next skips 1 and gives 2; previous wraps to 3, which
  // takes no focus, and goes on to 2 as well. With FORM_NO_WRAP a move past either end leaves the
  // index where it is.
  struct Case {
    std::vector<bool> focus;
    int current;
    uint32_t options;
    int next, prev;
  } cases[] = {
      {{true, true, true}, 0, 0, 1, 2},          // wraps backward
      {{true, true, true}, 2, 0, 0, 1},          // wraps forward
      {{true, false, true, false}, 0, 0, 2, 2},  // skips fields without focus
      {{false, true, false, true}, 3, 0, 1, 1},
      {{true, true, true}, 2, FORM_NO_WRAP, 2, 1},  // stops at the end
      {{true, true, true}, 0, FORM_NO_WRAP, 1, 0},
      {{false, false, false}, 1, 0, 1, 1},  // none: the index stays
      {{false, true, false}, 1, 0, 1, 1},   // only itself
  };
  for (const Case& c : cases) {
    FormOf f(c.focus);
    f.form->options = c.options;
    f.form->current = c.current;
    EXPECT_EQ(FormNextField(nullptr, f.form.get()), c.next) << c.current;
    f.form->current = c.current;
    EXPECT_EQ(FormPrevField(nullptr, f.form.get()), c.prev) << c.current;
  }
}

TEST(Forms, TitleFooterAndRecord) {
  FormPtr form = FormCreate(4);
  EXPECT_EQ(form->options, FORM_ERASE_ALL | FORM_EXIT_ALL);
  EXPECT_EQ(FormGetTitle(form.get()), nullptr);
  std::string long_title(100, 't');
  FormSetTitle(form.get(), long_title.c_str());
  EXPECT_EQ(std::string(FormGetTitle(form.get())), long_title.substr(0, 80));
  FormSetFooter(form.get(), " Strike F6 ");
  EXPECT_STREQ(FormGetFooter(form.get()), " Strike F6 ");
  FormSetTitle(form.get(), nullptr);
  EXPECT_EQ(FormGetTitle(form.get()), nullptr);
  EXPECT_EQ(FormNew()->fields, nullptr);
}

TEST(Checkboxes, ItemsAreBoundToBitsOfEveryWidth) {
  int32_t word = 0x100 | 0x1;
  CheckboxPtr list = CheckboxNew(" Partitions ", 8, 0);
  // The newest list becomes the current one, and the add functions, which take no list argument,
  // work on it.
  EXPECT_EQ(CheckboxCurrent(), list.get());
  CHECKBOX_ITEM* bit = CheckboxAddBit("Bit 8", &word, 0x100);
  ASSERT_NE(bit, nullptr);
  EXPECT_EQ(bit->state, 1) << "the bit is set in the variable";
  EXPECT_STREQ(bit->text, "[x] Bit 8 ");
  CheckboxItemToggle(bit);
  EXPECT_EQ(word, 0x1) << "only its bit goes";
  EXPECT_STREQ(bit->text, "[ ] Bit 8 ");

  uint8_t b = 0;
  // The top bit is set beforehand to show that setting and clearing the item touches bit 0 alone:
  // 0x8000, 0x8001 and back to 0x8000.
  uint16_t h = 0x8000;
  uint32_t w = 0;
  CHECKBOX_ITEM* one = CheckboxAddItem("byte", &b, nullptr);
  CHECKBOX_ITEM* two = CheckboxAddVar("half", &h, 2, nullptr, "My own description");
  CHECKBOX_ITEM* four = CheckboxAddVar("word", &w, 4, nullptr, nullptr);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_NE(four, nullptr);
  EXPECT_STREQ(two->description, "My own description");
  EXPECT_STREQ(four->description, "Type <SPACEBAR> or 'x' to select or deselect item");
  for (CHECKBOX_ITEM* it : {one, two, four}) CheckboxItemSet(it);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(h, 0x8001);
  EXPECT_EQ(w, 1u);
  CheckboxItemSet(two);  // already set: nothing
  EXPECT_EQ(h, 0x8001);
  for (CHECKBOX_ITEM* it : {one, two, four}) CheckboxItemClear(it);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(h, 0x8000);
  EXPECT_EQ(w, 0u);

  uint64_t wide = 0;
  EXPECT_EQ(CheckboxAddVar("wide", &wide, 8, nullptr, nullptr), nullptr) << "width 8 adds nothing";
  EXPECT_EQ(CheckboxAddVar("odd", &wide, 3, nullptr, nullptr), nullptr);
  std::string label(100, 'l');
  CHECKBOX_ITEM* cut = CheckboxAddItem(label.c_str(), &b, nullptr);
  // The mark takes 4 characters, the label is cut to 74 and a blank closes the text: 79 in all.
  // The mark is empty because b has been cleared above.
  EXPECT_EQ(std::string(cut->text), "[ ] " + label.substr(0, 74) + " ");

  // Radio lists show round brackets; a full list takes no more.
  CheckboxPtr radio = CheckboxNew("Mode", 1, 1);
  EXPECT_STREQ(CheckboxAddItem("Full", &b, nullptr)->text, "( ) Full ");
  EXPECT_EQ(CheckboxAddItem("Half", &b, nullptr), nullptr);
  radio.reset();
  // The first list still exists here, yet it does not become current again, so adding an item
  // without a new list gives nullptr.
  EXPECT_EQ(CheckboxCurrent(), nullptr);
  EXPECT_EQ(CheckboxAddItem("none", &b, nullptr), nullptr);
}

TEST(IniValues, CleaningTable) {
  // An unquoted value ends at the first ';' or '#' and loses the blanks around it, but not those
  // inside. Between quotes ';' is kept, and a missing closing quote only drops the opening one.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \t1743  ; the port", "1743"},
      {"\"quoted ; value\" # c", "quoted ; value"},
      {"  \"open quote", "open quote"},
      {"value # comment", "value"},
      {"a;b#c", "a"},
      {"", ""},
      {"   ", ""},
      {"  spaced value\t ", "spaced value"},
  };
  for (const Case& c : cases) {
    // IniValueClean shortens the text in place, so it needs a writable copy of the literal; it
    // returns the new length.
    char text[64];
    snprintf(text, sizeof text, "%s", c.in);
    EXPECT_EQ(IniValueClean(text), static_cast<int>(strlen(c.out))) << c.in;
    EXPECT_STREQ(text, c.out) << c.in;
  }
  // The argument counts the terminating zero, so 80 gives 79 blanks. 1 and 0 both give an empty
  // string, so the length does not run below zero.
  EXPECT_EQ(BlankString(80), std::string(79, ' '));
  EXPECT_EQ(BlankString(1), "");
  EXPECT_EQ(BlankString(0), "");
}

TEST(FieldsDeath, BadTypesLookupsAndRecordsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto prepare = [](int type) {
    // The statement of EXPECT_EXIT runs in a child process, so this log level does not stay
    // changed for the other tests.
    log_level = -1;
    FieldPtr f = FieldCreate(1, 1, "T", type);
    f_mk_getchar(f.get());
  };
  // These numbers are refused with a message of their own, while the numbers in the next loop are
  // reported as invalid and named in the text.
  for (int type : {15, 16, 22, 23, 27})
    EXPECT_EXIT(prepare(type), testing::ExitedWithCode(255), "This field type not initialized yet") << type;
  for (int type : {0, 10, 14, 29, 34})
    EXPECT_EXIT(prepare(type), testing::ExitedWithCode(255),
                "f_mk_getchar\\(\\): field has invalid field type " + std::to_string(type) + "\\.")
        << type;
  EXPECT_EXIT(prepare(FT_REGEX), testing::ExitedWithCode(255),
              "Regular expression Field has not been initialized!!");
  auto lookup_on_text = [] {
    log_level = -1;
    const FIELD_LOOKUP table[] = {{1, "one"}, {-1, nullptr}};
    char text[8] = "";
    FieldPtr f = FieldCreate(1, 1, "T", FT_STRING);
    FieldSetInput(f.get(), 1, 10, 5, text, sizeof text);
    FieldSetLookup(f.get(), table, 1, 1);
    FieldStore(f.get());
  };
  EXPECT_EXIT(lookup_on_text(), testing::ExitedWithCode(255),
              "Lookups do not apply to this field type \\[3\\]");
  // This FIELD is a local variable that FieldCreate never set up; f_key_input ends the process
  // instead of working on it.
  EXPECT_EXIT(
      {
        log_level = -1;
        FIELD bad;
        f_key_input(&bad, 'a');
      },
      testing::ExitedWithCode(255), "Fatal: FIELD \\* structure passed was invalid");
  EXPECT_EXIT(
      {
        log_level = -1;
        FORM bad;
        FormFields(&bad);
      },
      testing::ExitedWithCode(255), "Fatal: FORM \\* structure passed was invalid");
}

}  // namespace
