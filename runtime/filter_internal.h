// Shared between the filter pipeline's source files; not for other callers.
#pragma once

#include "runtime/filter.h"

namespace filter_detail {

// What one stage did with the current text.
enum class Verdict {
  kPass,     // the text goes on unchanged (or changed in place)
  kReject,   // the text is dropped (in or mode the run goes on)
  kVeto,     // an exclude stage matched, or the stage is unusable: dropped at once
  kNewText,  // *out holds a new heap text that replaces the current one
};

// True for the codes whose argument is a regular expression or a shell
// pattern (compiled at preparation).
bool IsExpressionCode(int code);
// True for "replace" and "replaceg".
bool IsReplaceCode(int code);

// Prepares an expression or replace stage: converts and compiles its
// argument. 0, or -1 (logged, stage->ready becomes -1) when it cannot be
// compiled.
int PrepareExpression(FilterStage* stage);
// Runs a prepared expression or replace stage on text.
Verdict RunExpression(FilterStage* stage, char* text, char** out);

// Runs the "shell" (code 107) or "shellinput" (code 108) stage: a new heap
// text holding the first read of the command's output without its last byte,
// or NULL when the command gave no output or could not be started.
char* RunShellStage(const FilterStage* stage, const char* text);

// The first stage of the pipeline with the code, or NULL.
FilterStage* FirstStageWithCode(int code);
// Stage i of the pipeline (0 .. filter_i - 1), or NULL.
FilterStage* StageAt(int i);

// The run modes: stop at the first rejection (normal mode), or count the
// stages that let a text through (or mode). Set by filter_clear/filter_or.
extern bool g_stop_at_reject;
extern bool g_or_mode;

}  // namespace filter_detail
