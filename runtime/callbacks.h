// Keyed callbacks: lower layers report progress by an integer key to whatever
// procedure a program has plugged in for that key.
//
// Keys in use: CALLBACK_XFER_TEXT (a progress text such as "Transferring...
// %lu Kbytes"), CALLBACK_XFER_RECORD (the channel device's progress record),
// CALLBACK_SYSTEM_WAIT (the command text, about once a second while a command
// with a time limit runs). Process-wide registry without locks
// (single-threaded).
#pragma once

constexpr int CALLBACK_XFER_TEXT = 4;
constexpr int CALLBACK_XFER_RECORD = 5;
constexpr int CALLBACK_SYSTEM_WAIT = 100;

// Called as callback(user data, argument); the argument belongs to the caller
// of run_callback and is valid during the call only.
typedef void (*CallbackProc)(void* user_data, const void* argument);

// One registry entry.
struct CallbackEntry {
  int key;
  CallbackProc callback;
  void* user_data;  // not owned
};

// Creates the registry on first use and appends an entry (the same key may
// be added more than once; run_callback calls the first). 0, or -1 when
// memory runs out or the callback is NULL.
int add_callback(int key, CallbackProc callback, void* user_data);
// Calls the first entry with the key as callback(user data, argument); 0, or
// -1 when there is no registry or no entry with the key (nothing is called).
int run_callback(int key, const void* argument);
// Removes the first entry equal in key, callback and user data. 0, or -1 when
// there is none or no registry.
int del_callback(int key, CallbackProc callback, void* user_data);
