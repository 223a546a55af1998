// Form fields: the choice pickers, a pick list at the field's input area.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/ui/field_internal.h"
#include "console/ui/pick.h"
#include "console/ui/winlib3.h"

using namespace field_internal;

namespace {

// Runs a pick list beside a field and copies the choice into its GETCHARS text. Both entry points
// lead to Pick, which checks that the field is a picker with choices, makes the record, fills a
// request and stores the outcome. Leaving the list without a choice keeps the value and FS_CHANGED
// as they were.
constexpr size_t kTitleTextMax = 75;

int Pick(FIELD* f, int key, bool many) {
  if (!(f->flags & (FF_PICK_ONE | FF_PICK_MANY)))
    return key == '*' ? EVENT_HANDLED + EVENT_CONTINUE : EVENT_HANDLED;
  if (f->choices == nullptr || CountAP(f->choices) == 0) {
    MessageBox("There are no choices available for this field");
    return EVENT_HANDLED;
  }
  if (f->getchars == nullptr && f->window == nullptr) return EVENT_HANDLED;
  // Needed before the request, because the title uses the shown value and the result is written
  // into this record.
  f_mk_getchar(f);
  GETCHARS* g = f->getchars.get();

  PICK_REQUEST req;
  PickResult result;
  int count = 0;
  req.items = reinterpret_cast<const char* const*>(f->choices);
  req.flags = many ? PICK_MANY : PICK_ONE;
  req.result_kind = many ? PICK_RESULT_LIST : PICK_RESULT_TEXT;
  req.current = f->choice_index;
  // The field's own index is both the starting entry and the place for the new one, so the picker
  // works on the field directly.
  req.index_out = &f->choice_index;
  req.result_out = &result;
  req.count_out = &count;
  int win_row = f->window != nullptr ? f->window->row : 0;
  int win_col = f->window != nullptr ? f->window->col : 0;
  // Field positions are relative to the window, so its origin is added. A window at column 10 with
  // input at 5 puts the list at 14; the clamp stops column 0 from becoming -1.
  PickSetPosition(win_row + f->input_row, std::max(win_col + f->input_col - 1, 0));
  if (!many) PickSetColumns(1);
  std::string current = ShownValue(f).substr(0, kTitleTextMax);
  PickSetTitle(("@<< " + current + " >>").c_str());
  PickSetPrompts((std::string(" Press <RETURN> to select ") + f->label + " ").c_str(), nullptr);
  PickRunRequest(&req);

  std::string chosen;
  if (many) {
    if (result.list.empty()) return EVENT_HANDLED;
    // Choices are joined by single blanks and then cut to what the field holds: "red" and "blue"
    // with a limit of 6 become "red bl".
    for (const std::string& text : result.list) chosen += (chosen.empty() ? "" : " ") + text;
    chosen.resize(std::min(chosen.size(), static_cast<size_t>(std::max(Limit(f), 0))));
  } else {
    if (!result.chosen) return EVENT_HANDLED;
    // A single choice is also cut to the visible width, so it never needs scrolling.
    chosen = result.text.substr(0, static_cast<size_t>(std::min<int>(g->width, std::max(Limit(f), 0))));
  }
  memcpy(g->text, chosen.data(), chosen.size());
  g->text[chosen.size()] = '\0';
  g->text_len = static_cast<int32_t>(chosen.size());
  g->scroll = 0;
  // The cursor goes after the text but stays in the area: in a width of 8, three characters put it
  // at 3 and eight put it at 7.
  g->cursor = std::min<int32_t>(g->text_len, std::max(g->width - 1, 0));
  f->state |= FS_CHANGED;
  FieldDrawInput(f, f->focus_attr);
  if (f->window != nullptr) WinRefresh(f->window);
  return EVENT_HANDLED;
}

}  // namespace

int FieldPickOne(FIELD* field, int key) {
  FIELD* f = FIELD_CHECK(field);
  // The field's extra flag decides here whether several entries may be taken, while FieldPickMany
  // always allows it.
  return Pick(f, key, (f->extra_flags & FX_PICK_MANY) != 0);
}

int FieldPickMany(FIELD* field, int key) { return Pick(FIELD_CHECK(field), key, true); }
