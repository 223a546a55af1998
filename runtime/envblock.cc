// Prepared environments for programs to be started, and the copy of the
// environment the process was started with.
#include "runtime/envblock.h"

// Keeps an environment as a list of owned strings that is edited by name and turned into a pointer
// vector on request. Lookups and edits rest on Find, a linear scan, which keeps names unique and
// the order stable. The pointers are built only by envp, so it has to be called again after an
// edit. One block for the whole process holds the starting environment.
extern char** environ;

namespace {

// The name part of a word: up to its first '=', or the whole word.
std::string_view NameOf(std::string_view word) { return word.substr(0, word.find('=')); }

EnvBlock g_start_environment;

}  // namespace

EnvBlock EnvBlock::FromVector(char* const* env) {
  EnvBlock block;
  for (char* const* e = env; e != nullptr && *e != nullptr; ++e) {
    std::string_view word(*e);
    // After "PATH=/a", a second "PATH=/b" is skipped. Words without '=' bypass the check, so
    // repeats of them are all kept.
    if (word.find('=') != std::string_view::npos && block.Find(NameOf(word)) != block.words_.size()) continue;
    block.words_.emplace_back(word);
  }
  return block;
}

size_t EnvBlock::Find(std::string_view name) const {
  for (size_t i = 0; i < words_.size(); ++i) {
    const std::string& w = words_[i];
    // The size test keeps the index in range, and the '=' test demands the full name: "PATH" does
    // not match "PATHS=x".
    if (w.size() > name.size() && w[name.size()] == '=' && std::string_view(w).substr(0, name.size()) == name)
      return i;
  }
  return words_.size();
}

const char* EnvBlock::Get(std::string_view name) const {
  const size_t i = Find(name);
  return i == words_.size() ? nullptr : words_[i].c_str() + name.size() + 1;
}

bool EnvBlock::Set(std::string_view name, std::string_view value) {
  if (name.empty() || name.find('=') != std::string_view::npos) return false;
  std::string word;
  word.reserve(name.size() + 1 + value.size());
  // The word is complete before the list changes, so value may point into this same block, as a
  // result of Get does.
  word.append(name).append(1, '=').append(value);
  const size_t i = Find(name);
  if (i == words_.size())
    words_.push_back(std::move(word));
  else
    words_[i] = std::move(word);
  return true;
}

bool EnvBlock::SetIfUnset(std::string_view name, std::string_view value) {
  if (Get(name) != nullptr) return false;
  return Set(name, value);
}

bool EnvBlock::Put(std::string_view assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  // Only the first '=' splits: "A=b=c" sets A to "b=c".
  return Set(assignment.substr(0, eq), assignment.substr(eq + 1));
}

void EnvBlock::Unset(std::string_view name) {
  const size_t i = Find(name);
  if (i != words_.size()) words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
}

char** EnvBlock::envp() {
  pointers_.clear();
  pointers_.reserve(words_.size() + 1);
  for (std::string& w : words_) pointers_.push_back(w.data());
  pointers_.push_back(nullptr);
  return pointers_.data();
}

void SaveStartEnvironment() { g_start_environment = EnvBlock::FromVector(environ); }

const EnvBlock& StartEnvironment() { return g_start_environment; }
