// The search through a paged object list (see console_helpers.h): every
// object's display text runs through a filter stage of the request; the
// matches are collected in a result list that shares the source's objects.
// The keyboard is read without waiting meanwhile, so that a key stops a long
// search (looked at every check-interval objects).
#include <cstdlib>
#include <cstring>

#include "console/app/console_helpers.h"
#include "console/ui/screen.h"
#include "console/ui/uicurses.h"
#include "console/ui/univ.h"
#include "console/ui/winlib3.h"
#include "runtime/filter.h"

namespace {

// A key waiting (it is consumed).
bool KeyWaiting() { return ScreenStarted() && wgetch(stdscr) != ERR; }

// Switches the standard screen's keyboard to reading without waiting for
// the scope's life.
class NoDelay {
 public:
  NoDelay() {
    if (ScreenStarted()) nodelay(stdscr, TRUE);
  }
  ~NoDelay() {
    if (ScreenStarted()) nodelay(stdscr, FALSE);
  }
  NoDelay(const NoDelay&) = delete;
  NoDelay& operator=(const NoDelay&) = delete;
};

void Progress(UNIV_SEARCH* request, const char* text, int matched) {
  if (request->progress != nullptr) request->progress(request, text, matched);
}

}  // namespace

UNIV* UnivSearch(UNIV* result, UNIV* source, UNIV_SEARCH* request) {
  if (source == nullptr) return result;
  if (result == nullptr) {
    UnivPtr made = UnivCreate(source->max_regions, source->per_region, nullptr);
    if (made == nullptr) return nullptr;
    UnivSetNotOwned(made.get());
    made->time_limit = 0;
    result = made.release();
  }
  if (request == nullptr) {
    UnivRewind(source);
  } else if (request->new_search) {
    request->new_search = 0;
    FilterStage* stage = filter_new(request->filter_keyword);
    filter_set_arg(stage, request->pattern);
    filter_add(stage);
    UnivRewind(source);
  } else {
    UnivSeek(source, request->examined);
  }

  NoDelay keyboard;
  int found = 0;
  for (DISPOBJ* obj; (obj = UnivNextObj(source)) != nullptr;) {
    if (request == nullptr) {
      UnivAddObj(result, obj);
      continue;
    }
    ++request->examined;
    DispObjCheck(obj);
    if (obj->text.empty() && request->text_proc != nullptr) request->text_proc(obj);
    char* text = obj->text.data();
    char* filtered = apply_filter(text, nullptr);
    if (filtered == nullptr) {
      const int interval = request->check_interval;
      if (interval == 0) {
        Progress(request, obj->text.c_str(), 0);
      } else if (request->examined % interval == 0) {
        Progress(request, obj->text.c_str(), 0);
        if (KeyWaiting()) {
          request->stopped = 1;
          break;
        }
      }
      if (request->drop_texts) {
        obj->text.clear();
        obj->text.shrink_to_fit();
      }
      continue;
    }
    if (filtered != text) {
      free(filtered);
      WarningBox(
          "A funny thing happened...\nThe filter mechanism transformed a pointer which it\nis not supposed "
          "to do "
          "when just searching!!");
    }
    ++request->matches;
    ++found;
    Progress(request, obj->text.c_str(), 1);
    const bool stop =
        request->first_match_only || (request->match_limit > 0 && found >= request->match_limit);
    if (request->check_interval != 0 && request->matches % request->check_interval == 0 && KeyWaiting()) {
      UnivAddObj(result, obj);
      request->stopped = 1;
      break;
    }
    UnivAddObj(result, obj);
    if (stop) {
      request->stopped = 1;
      break;
    }
  }
  return result;
}
