// A probe class for object-manager tests: it records every message, load and
// key it is given ("name MESSAGE", "name load", "name key K") and answers as
// the test tells it.
//
//   uitest::ProbeReset();                 // also resets the manager
//   uitest::Probe().on_key["outer"] = [](OBION* ob, int key) { ... };
//   ob_user_tbl = uitest::kProbeScreens;   // "outer", "inner", "broken", ...
//   RunObion("outer");
//   EXPECT_EQ(uitest::Probe().log, (std::vector<std::string>{...}));
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/ui/obion.h"

namespace uitest {

struct ProbeState {
  std::vector<std::string> log;
  // Answers of the message handler by message (default MSG_RECEIVED).
  std::map<int, int> answers;
  // Per object: what a key does (default EVENT_HANDLED); the result is the
  // event handler's answer.
  std::map<std::string, std::function<int(OBION*, int)>> on_key;
  // Per object: the class initialiser's answer (default 0) and an action
  // run inside it.
  std::map<std::string, int> load_answer;
  std::map<std::string, std::function<void(OBION*)>> on_load;
  // Record only these messages (empty: all).
  std::vector<int> only;
};

inline ProbeState& Probe() {
  static ProbeState state;
  return state;
}

inline std::string MsgText(int msg) {
  static const std::map<int, std::string> names = {
      {M_INIT, "INIT"},         {M_DESTROY, "DESTROY"},     {M_DISPLAY, "DISPLAY"}, {M_ERASE, "ERASE"},
      {M_HELP, "HELP"},         {M_REFRESH, "REFRESH"},     {M_CANCEL, "CANCEL"},   {M_EXIT, "EXIT"},
      {M_IN_FOCUS, "IN_FOCUS"}, {M_OUT_FOCUS, "OUT_FOCUS"}, {M_VALIDATE, "VALIDATE"},
  };
  auto it = names.find(msg);
  return it != names.end() ? it->second : std::to_string(msg);
}

inline void Record(const std::string& line) { Probe().log.push_back(line); }

inline int ProbeMsg(OBION* ob, void* /*data*/, int msg, intptr_t /*arg*/, void* /*ptr*/) {
  ProbeState& p = Probe();
  bool wanted = p.only.empty();
  for (int m : p.only) wanted = wanted || m == msg;
  if (wanted) Record(std::string(ob->name) + " " + MsgText(msg));
  auto it = p.answers.find(msg);
  return it != p.answers.end() ? it->second : MSG_RECEIVED;
}

inline int ProbeEvent(OBION* ob, void* /*data*/, int key) {
  ProbeState& p = Probe();
  Record(std::string(ob->name) + " key " + std::to_string(key));
  auto it = p.on_key.find(ob->name);
  return it != p.on_key.end() ? it->second(ob, key) : EVENT_HANDLED;
}

inline int ProbeLoad(OBION* ob, void* user) {
  ProbeState& p = Probe();
  std::string name = ob->name;
  Record(name + " load");
  ob->data = user;
  if (auto act = p.on_load.find(name); act != p.on_load.end()) act->second(ob);
  auto it = p.load_answer.find(name);
  return it != p.load_answer.end() ? it->second : 0;
}

// The screens of the probe class.
inline const INIT_HANDLER kProbeScreens[] = {
    {"outer", "class_probe", "plain", nullptr, nullptr},
    {"inner", "class_probe", "plain", nullptr, nullptr},
    {"third", "class_probe", "plain", nullptr, nullptr},
    {"broken", "class_probe", "plain", nullptr, nullptr},
    {"failing", "class_probe", "plain", nullptr, nullptr},
    {"", "", "", nullptr, nullptr},
};

// A fresh manager with the probe class registered and its screens known.
inline void ProbeReset() {
  ObionManagerReset();
  Probe() = ProbeState{};
  Obion("class_probe", "plain", ProbeMsg, ProbeEvent, ProbeLoad);
  ob_user_tbl = kProbeScreens;
}

}  // namespace uitest
