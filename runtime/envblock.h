// A prepared environment for a program to be started: a list of NAME=value
// words, each name at most once, and the NULL-ended vector that execve takes.
// Built before a fork, so that what a child gets never passes through the
// environment of the process that starts it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class EnvBlock {
 public:
  EnvBlock() = default;
  // A copy of an environment vector (NULL-ended; NULL counts as empty). Words
  // without '=' are kept as they stand; of two words with one name the first
  // counts (as getenv finds it) and the second is dropped.
  static EnvBlock FromVector(char* const* env);

  // The value of name, or NULL when it is not set. Points into the block:
  // valid until the next change of it.
  const char* Get(std::string_view name) const;
  // Sets name to value, replacing an earlier value; a new name goes to the end.
  // False (nothing changed) when the name is empty or holds '='.
  bool Set(std::string_view name, std::string_view value);
  // Sets name to value unless it is set. False when it was set or is refused
  // as by Set.
  bool SetIfUnset(std::string_view name, std::string_view value);
  // Sets a "NAME=value" text. False (nothing changed) when it has no '=' or
  // its name is empty.
  bool Put(std::string_view assignment);
  // Removes name when it is set.
  void Unset(std::string_view name);

  // The words in order, "NAME=value" each.
  const std::vector<std::string>& words() const { return words_; }
  // The NULL-ended vector for execve (or for environ in a child about to
  // exec). Points into the block: valid until the next change of it.
  char** envp();

 private:
  // The index of name's word, or words_.size() when it is not set.
  size_t Find(std::string_view name) const;

  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// The environment this process was started with, as SaveStartEnvironment
// copied it. A process that starts a fresh copy of itself gives it this one,
// so that what the process added to its own environment while it ran (the
// configured PATH additions, the server's assignments) is not added twice or
// carried on to the copy.
//
// Copies the process's environment now: called once at the start of main,
// before anything adds to the environment (what the program takes out of it
// first, such as a variable meant for this process alone, stays out of the
// copy). A later call replaces the copy.
void SaveStartEnvironment();
// The copy (empty before SaveStartEnvironment). Lives for the process.
const EnvBlock& StartEnvironment();
