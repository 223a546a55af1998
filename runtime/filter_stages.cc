// The pipeline's stage list: creating, copying, freeing and holding stages.
#include <cstdlib>
#include <cstring>

#include "runtime/filter.h"
#include "runtime/filter_internal.h"
#include "runtime/logger.h"
#include "runtime/memory.h"

// Keeps the pipeline as a fixed array of owned stage pointers, with filter_i as both the count and
// the next free slot. Stages are made zeroed by filter_new, given an argument, then handed to
// filter_add, which owns them from then on. filter_clear frees them and puts the run modes back to
// normal.
int filter_i = 0;

namespace {

FilterStage* g_stages[FILTER_MAX_STAGES];

}  // namespace

namespace filter_detail {

FilterStage* FirstStageWithCode(int code) {
  for (int i = 0; i < filter_i; ++i)
    if (g_stages[i]->code == code) return g_stages[i];
  return nullptr;
}

FilterStage* StageAt(int i) { return (i >= 0 && i < filter_i) ? g_stages[i] : nullptr; }

}  // namespace filter_detail

FilterStage* filter_new(int code) {
  auto* stage = static_cast<FilterStage*>(calloc(1, sizeof(FilterStage)));
  if (stage == nullptr) OutOfMemory();
  stage->code = code;
  return stage;
}

FilterStage* filter_copy(const FilterStage* stage) {
  if (stage == nullptr) return nullptr;
  // The copy gets the code and argument but not the compiled block, run state or start link. It
  // must be prepared anew, and the two stages do not share a block that both would free.
  FilterStage* copy = filter_new(stage->code);
  filter_set_arg(copy, stage->arg);
  return copy;
}

void filter_free(FilterStage* stage) {
  if (stage == nullptr) return;
  free(stage->prepared);
  memset(stage, 0, sizeof(*stage));
  free(stage);
}

int filter_set_arg(FilterStage* stage, const char* text) {
  if (stage == nullptr) return -1;
  if (text == nullptr) text = "";
  free(stage->prepared);  // whatever was prepared belongs to the old argument
  stage->prepared = nullptr;
  stage->ready = 0;
  // Longer text is cut at FILTER_ARG_MAX bytes; arg needs one more for the terminator.
  size_t n = strnlen(text, FILTER_ARG_MAX);
  memcpy(stage->arg, text, n);
  stage->arg[n] = '\0';
  stage->arg_len = static_cast<int>(n);
  return 0;
}

void filter_clear(void) {
  while (filter_i > 0) {
    --filter_i;
    filter_free(g_stages[filter_i]);
    g_stages[filter_i] = nullptr;
  }
  filter_detail::g_stop_at_reject = true;
  filter_detail::g_or_mode = false;
}

int filter_add(FilterStage* stage) {
  if (stage == nullptr) return -1;
  if (filter_i >= FILTER_MAX_STAGES) {
    log_printf(2, "filter_add: the pipeline holds %d stages, stage %d dropped\n", FILTER_MAX_STAGES, stage->code);
    // Ownership passes even on failure, so the caller must not use the stage afterwards.
    filter_free(stage);
    return -1;
  }
  g_stages[filter_i++] = stage;
  return 0;
}

int filter_set(FilterStage* stage) {
  // stage must not be in the pipeline already, since clearing would free it before it is added.
  filter_clear();
  return filter_add(stage);
}

void filter_or(void) {
  filter_detail::g_stop_at_reject = false;
  filter_detail::g_or_mode = true;
}
