// Key labels: soft label keys and on-screen labels of an object's bindings,
// drawn when it gets the focus and erased when it loses it.
#include "console/ui/keyboard.h"
#include "console/ui/screen.h"
#include "console/ui/winlib3.h"

namespace {

constexpr const char* kBlankSoftLabel = "        ";

// The window labels go on: the given one, else the base window; NULL when
// there is no screen.
WINFO* LabelWindow(WINFO* window) {
  if (!ScreenStarted()) return nullptr;
  WINFO* w = window != nullptr ? WINFO_CHECK(window) : WinBase();
  return w != nullptr && w->win != nullptr ? w : nullptr;
}

int LabelLength(const KEY* key) { return key->label_len > KEY_LABEL_MAX ? KEY_LABEL_MAX : key->label_len; }

// Writes the label at its place, saving each cell before it is covered.
bool DrawLabel(WINDOW* win, KEY* key) {
  if (wmove(win, key->row, key->col) == ERR) return false;
  if (key->attr != 0) wattron(win, static_cast<int>(key->attr));
  for (int i = 0; i < LabelLength(key); ++i) {
    key->saved_cells[i] = winch(win);
    char c = key->label[i];
    waddch(win, c != '\0' ? static_cast<unsigned char>(c) : ' ');
  }
  if (key->attr != 0) wattroff(win, static_cast<int>(key->attr));
  return true;
}

// Writes back the cells the label covered.
bool RestoreCells(WINDOW* win, const KEY* key) {
  if (key->saved_cells[0] == 0 || wmove(win, key->row, key->col) == ERR) return false;
  for (int i = 0; i < LabelLength(key); ++i) waddch(win, key->saved_cells[i]);
  return true;
}

// Every enabled binding's label drawn (or put back), then the soft labels
// staged and the window refreshed when anything changed.
void EachLabel(KA_LIST* list, WINFO* window, bool drawing) {
  WINFO* w = list != nullptr ? LabelWindow(window) : nullptr;
  if (w == nullptr) return;
  bool soft = false, drawn = false;
  for (KEY* key = list->head.get(); key != nullptr; key = key->next.get()) {
    key_check(key);
    if (!key->enabled) continue;
    if (key->soft_label) {
      slk_set(key->slk_slot, drawing ? key->label : kBlankSoftLabel, 0);
      soft = true;
    } else if (key->label_len > 0) {
      drawn = (drawing ? DrawLabel(w->win, key) : RestoreCells(w->win, key)) || drawn;
    }
  }
  if (soft) slk_noutrefresh();
  if (drawn) WinRefresh(w);
}

}  // namespace

void draw_key_labels(KA_LIST* list, WINFO* window) { EachLabel(list, window, true); }

void erase_key_labels(KA_LIST* list, WINFO* window) { EachLabel(list, window, false); }
