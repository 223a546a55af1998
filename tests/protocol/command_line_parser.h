// An independent reader of archiver command lines for the command-builder
// tests, written from the command-line vocabulary (key letters, their
// argument words, "-Pk 0", "-E" words and "-z" words) rather than from the
// builder: it reads a line back into the profile members that the line
// carries, and reads the members out of a profile the same way, so that the
// two can be compared.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/aplist.h"
#include "runtime/records.h"

namespace zqtest {

// The words of a line: split at blanks, a double-quoted group is one word
// (quotes removed); runs of blanks give no empty words.
inline std::vector<std::string> LineWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool have = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (c == ' ' && !quoted) {
      if (have) words.push_back(word);
      word.clear();
      have = false;
    } else {
      word += c;
      have = true;
    }
  }
  if (have) words.push_back(word);
  return words;
}

// A line split as the agent reads it: the key letters (after "-"), the words
// the letters f, b, F, d and g take in the order of the letters, then the
// option words.
struct ParsedLine {
  std::string error;                  // empty when the line could be read
  std::string letters;                // the key letters, 'f' first
  std::map<char, std::string> words;  // letter -> its argument word
  bool compress = false;              // "-Pk 0"
  std::vector<std::string> excludes;  // "-E" words
  std::map<std::string, std::string> z;  // "-zNAME=value", "-zNAME" (""), "-zTRIM<n>"
  std::vector<std::string> extra;     // other words, in order
};

inline ParsedLine ParseLine(const std::string& line) {
  ParsedLine p;
  std::vector<std::string> w = LineWords(line);
  if (w.empty() || w[0].compare(0, 2, "-f") != 0) {
    p.error = "no -f key letters";
    return p;
  }
  p.letters = w[0].substr(1);
  size_t i = 1;
  for (char c : p.letters) {
    if (strchr("fbFdg", c) == nullptr) continue;
    if (i >= w.size()) {
      p.error = std::string("letter ") + c + " has no word";
      return p;
    }
    p.words[c] = w[i++];
  }
  static const char* const kKnownZ[] = {
      "SERVER",  "STATION",  "LCS",    "VERIFY", "WHERE",   "ENV",     "DATE",    "DATEBEFORE", "IMAGE",
      "DEV",     "RESTART",  "BUFFERS", "FLAT",  "NOCNVT",  "SWAB",    "BACKUPNO", "TAPENO",    "ALL_TAPE",
      "INC4EVER", "RVIRT", "INTEGRATED_BMR", "IVELMOR", "EXCHANGEFULL", "EXCHANGEDIFF", "EXCHANGEINCR",
      "EDIRECTORYMASTER", "EDIRECTORYDIFF", "MSSQLFULL", "MSSQLDIFF", "MSSQLTRANS", "VMESXFULL",
      "VMESXDIFF", "VMESXINCR", "HYPERVFULL", "HYPERVDIFF", "HYPERVINCR", "NDMPFULL", "NDMPDIFF",
      "NDMPINCR", "XENFULL"};
  for (; i < w.size(); ++i) {
    const std::string& word = w[i];
    if (word == "-Pk" && i + 1 < w.size() && w[i + 1] == "0") {
      p.compress = true;
      ++i;
    } else if (word == "-E" && i + 1 < w.size()) {
      p.excludes.push_back(w[++i]);
    } else if (word.compare(0, 2, "-z") == 0) {
      std::string body = word.substr(2);
      std::string name = body;
      std::string value;
      size_t eq = body.find('=');
      if (eq != std::string::npos) {
        name = body.substr(0, eq);
        value = body.substr(eq + 1);
      } else if (body.compare(0, 4, "TRIM") == 0) {
        name = "TRIM";
        value = body.substr(4);
      }
      bool known = name == "TRIM";
      for (const char* k : kKnownZ) known = known || name == k;
      if (known)
        p.z[name] = value;
      else
        p.extra.push_back(word);
    } else {
      p.extra.push_back(word);
    }
  }
  return p;
}

// Members carried by a line, as text by name.
using LineView = std::map<std::string, std::string>;

inline std::string Flag(bool set) { return set ? "1" : "0"; }

// Kind classes that the line can tell apart (2 and 3, 7 and 8 write the same
// line).
inline std::string KindClass(int32_t kind) {
  if (kind == 3) return "2";
  if (kind == 8) return "7";
  return std::to_string(kind);
}

inline bool BackupLetterKind(int32_t k) { return k == 0 || k == 1 || k == 2 || k == 3 || k == 24; }
inline bool RestoreLetterKind(int32_t k) { return k == 4 || k == 7 || k == 8 || k == 28 || k == 36; }
inline bool BackupOptionKind(int32_t k) { return (k >= 0 && k <= 3) || k == 24; }
inline bool RestoreOptionKind(int32_t k) { return (k >= 4 && k <= 9) || k == 28 || k == 36; }

// Reads the line back into a view.
inline LineView ReadBack(const ParsedLine& p) {
  LineView v;
  const std::string& l = p.letters;  // "f..."
  size_t at = 1;
  int32_t kind = -1;
  static const std::map<std::string, int32_t> kAppWords = {
      {"EXCHANGEFULL", 12}, {"EXCHANGEDIFF", 13}, {"EXCHANGEINCR", 14}, {"EDIRECTORYMASTER", 15},
      {"EDIRECTORYDIFF", 16}, {"MSSQLFULL", 17}, {"MSSQLDIFF", 18}, {"MSSQLTRANS", 19},
      {"VMESXFULL", 21}, {"VMESXDIFF", 22}, {"VMESXINCR", 23}, {"HYPERVFULL", 25},
      {"HYPERVDIFF", 26}, {"HYPERVINCR", 27}, {"NDMPFULL", 37}, {"NDMPDIFF", 38},
      {"NDMPINCR", 39}, {"XENFULL", 40}};
  bool option_c = false;
  if (p.z.count("IVELMOR")) {
    kind = 10;
  } else if (l.compare(at, 2, "TT") == 0) {
    kind = 5;
    at += 2;
  } else if (at < l.size()) {
    char c = l[at];
    if (c == 'M' || c == 'I') {
      kind = c == 'M' ? 0 : 1;
      ++at;
      if (at < l.size() && l[at] == 'C') {
        option_c = true;
        ++at;
      }
    } else if (c == 't') {
      kind = 6;
      ++at;
    } else if (c == 'T') {
      kind = 9;
      ++at;
    } else if (c == 'x') {
      kind = l.find('F') != std::string::npos ? 7 : 4;
      ++at;
    } else if (c == 'c' || c == 'C') {
      option_c = c == 'C';
      ++at;
      kind = 2;
      if (p.z.count("INC4EVER")) kind = 24;
      if (p.z.count("IMAGE") && p.z.at("IMAGE") == "AllPartitions") kind = 11;
      for (const auto& [word, k] : kAppWords)
        if (p.z.count(word)) kind = k;
    } else if (c == 'b') {
      kind = p.z.count("RVIRT") ? 28 : p.z.count("INTEGRATED_BMR") ? 36 : -1;
    }
  }
  v["kind"] = KindClass(kind);
  v["Device1"] = p.words.count('f') ? p.words.at('f') : "<none>";
  if (p.z.count("SERVER")) v["SERVER"] = p.z.at("SERVER");
  if (p.z.count("STATION")) v["STATION"] = p.z.at("STATION");
  if (p.z.count("LCS")) v["LCS"] = p.z.at("LCS");
  if (p.z.count("VERIFY")) v["VERIFY"] = p.z.at("VERIFY");
  if (kind == 10) return v;

  if (kind >= 0 && kind <= 3) v["OptionC"] = Flag(option_c);
  // Mode letters: b, then F and V as the kind has them; a further V is the
  // catalog letter.
  std::string mode;
  if (at < l.size() && l[at] == 'b') ++at;
  while (at < l.size() && (l[at] == 'F' || l[at] == 'V')) mode += l[at++];
  const bool mode_v = !(BackupOptionKind(kind)) && kind != -1;
  int vs = 0;
  for (char c : mode) vs += c == 'V';
  v["MakeCatalog"] = Flag(vs - (mode_v ? 1 : 0) > 0);
  std::map<char, int> count;
  for (; at < l.size(); ++at) ++count[l[at]];
  v["Blocking"] = p.words.count('b') ? p.words.at('b') : "<none>";
  if (mode.find('F') != std::string::npos) v["Incl"] = p.words.count('F') ? p.words.at('F') : "<none>";
  if (BackupLetterKind(kind)) {
    v["Depth"] = count['d'] ? p.words.at('d') : "0";
    v["Speed"] = Flag(count['S']);
    const bool full = kind == 0 || kind == 1 || kind == 24;
    int r = count['R'];
    v["LockLevel"] = full ? (r == 3 ? "0" : r == 2 ? "2" : r == 0 ? "1" : "?") : std::to_string(r);
    v["Binaries"] = Flag(count['Z']);
    v["OptionE"] = Flag(count['e']);
    v["OptionR"] = Flag(count['r']);
  }
  if (RestoreLetterKind(kind)) {
    v["Destructive"] = Flag(count['N']);
    v["NewerFiles"] = Flag(count['U']);
    v["Strip"] = Flag(count['A']);
    v["ToDaysDate"] = Flag(count['m']);
  }
  v["SameTime"] = Flag(count['a']);
  v["OptionL"] = Flag(count['l']);
  v["Group"] = count['g'] ? p.words.at('g') : "<none>";
  v["h"] = std::to_string(count['h']);
  v["Compress"] = Flag(p.compress);
  v["WHERE"] = p.z.count("WHERE") ? p.z.at("WHERE") : "<none>";
  for (const char* name : {"ENV", "DATE", "DATEBEFORE", "DEV", "RESTART", "BUFFERS", "FLAT", "NOCNVT", "SWAB",
                           "BACKUPNO", "TAPENO", "TRIM", "ALL_TAPE"}) {
    if (p.z.count(name)) v[name] = p.z.at(name);
  }
  if (p.z.count("IMAGE") && kind != 11) v["IMAGE"] = p.z.at("IMAGE");
  std::string extra;
  for (const std::string& e : p.extra) extra += (extra.empty() ? "" : " ") + e;
  v["Extra"] = extra;
  return v;
}

inline std::string JoinItems(APLIST list, const char* sep) {
  std::string text;
  for (int i = 0; i < CountAP(list); ++i) text += (i ? sep : "") + std::string(static_cast<const char*>(list[i]));
  return text;
}

// "%02d/%02d/%d-%02d:%02d" of a time in UTC.
inline std::string UtcDateWord(int32_t when) {
  time_t t = when;
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[64];
  snprintf(text, sizeof text, "%02d/%02d/%d-%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
           tm.tm_min);
  return text;
}

// The view that the profile should give. `where` is the start directory
// word's value the line should carry ("<none>" when none); `incl` the
// include-list path; dates are taken as UTC (the tests set TZ=UTC).
inline LineView ProfileView(const ProfileRecord& pr, const StateRecord& st, const std::string& where,
                            const std::string& incl) {
  LineView v;
  const int32_t kind = pr.Action;
  v["kind"] = KindClass(kind);
  v["Device1"] = pr.Device1;
  if (st.IsClient)
    v["SERVER"] = pr.ServerName;
  else
    v["STATION"] = pr.ClientName;
  if (pr.Lcs != 0) v["LCS"] = std::to_string(pr.Lcs);
  if (pr.VerifyLevel != 0 && (kind == 10 || BackupOptionKind(kind))) v["VERIFY"] = std::to_string(pr.VerifyLevel);
  if (kind == 10) return v;

  if (kind >= 0 && kind <= 3) v["OptionC"] = Flag(pr.OptionC);
  v["MakeCatalog"] = Flag(pr.MakeCatalog);
  v["Blocking"] = std::to_string(pr.Blocking >= 1 ? pr.Blocking : 60);
  const bool has_f = !(kind == 4 || kind == 5 || kind == 6 || kind == 9);
  if (has_f) v["Incl"] = incl;
  if (BackupLetterKind(kind)) {
    v["Depth"] = std::to_string(pr.Depth);
    v["Speed"] = Flag(pr.Speed);
    v["LockLevel"] = std::to_string(pr.LockLevel);
    v["Binaries"] = Flag(pr.Binaries);
    v["OptionE"] = Flag(pr.OptionE);
    v["OptionR"] = Flag(pr.OptionR);
  }
  if (RestoreLetterKind(kind)) {
    v["Destructive"] = Flag(pr.Destructive);
    v["NewerFiles"] = Flag(pr.NewerFiles);
    v["Strip"] = Flag(pr.Strip);
    v["ToDaysDate"] = Flag(pr.ToDaysDate);
  }
  v["SameTime"] = Flag(pr.SameTime);
  v["OptionL"] = Flag(pr.OptionL);
  v["Group"] = pr.GroupFlag ? std::to_string(pr.Group) : "<none>";
  v["h"] = std::to_string((pr.FollowSyms ? 1 : 0) + (pr.OptionH ? 1 : 0));
  v["Compress"] = Flag(pr.UseCompression);
  v["WHERE"] = where;
  if (BackupOptionKind(kind)) {
    if (pr.EnvFlag && CountAP(pr.EnvList) > 0) v["ENV"] = JoinItems(pr.EnvList, "|");
    if (pr.Dateafter && pr.BackupFrom > 0) v["DATE"] = UtcDateWord(pr.BackupFrom);
    if (pr.Datebefore && pr.BackupFrom > 0) v["DATEBEFORE"] = UtcDateWord(pr.BackupFrom);
    if (pr.RawDevices && CountAP(pr.RawList) > 0) v[pr.ImageFlag ? "IMAGE" : "DEV"] = JoinItems(pr.RawList, ",");
    if (pr.DoRest) v["RESTART"] = pr.RestName;
    if (pr.Buffers > 0) v["BUFFERS"] = std::to_string(pr.Buffers);
  }
  if (RestoreOptionKind(kind)) {
    if (pr.Flat) v["FLAT"] = "";
    if (pr.NoTxtConv) v["NOCNVT"] = "";
    if (pr.Swap) v["SWAB"] = "";
    static const std::map<int32_t, std::string> kNamed = {
        {-1, "Last_Master"}, {-2, "Last_Incremental"}, {-3, "Last_Zoradevav"}};
    if (pr.BackupNo != 0)
      v["BACKUPNO"] = kNamed.count(pr.BackupNo) ? kNamed.at(pr.BackupNo)
                                                : std::to_string(static_cast<uint32_t>(pr.BackupNo));
    if (pr.TapeNo != 0) v["TAPENO"] = std::to_string(static_cast<uint32_t>(pr.TapeNo));
    if (pr.Trim) v["TRIM"] = std::to_string(pr.TrimLength);
    if (pr.AllTape) v["ALL_TAPE"] = "";
  }
  std::string extra;
  if (pr.ExtraCmdStr[0] != '\0' && strcmp(pr.ExtraCmdStr, "N/A") != 0 && kind != 5 && kind != 6 && kind != 9)
    extra = pr.ExtraCmdStr;
  v["Extra"] = extra;
  return v;
}

// The differences of two views, one line per member.
inline std::string ViewDifferences(const LineView& want, const LineView& got) {
  std::set<std::string> names;
  for (const auto& [k, _] : want) names.insert(k);
  for (const auto& [k, _] : got) names.insert(k);
  std::string out;
  for (const std::string& n : names) {
    std::string a = want.count(n) ? want.at(n) : "<absent>";
    std::string b = got.count(n) ? got.at(n) : "<absent>";
    if (a != b) out += n + ": profile " + a + ", line " + b + "\n";
  }
  return out;
}

}  // namespace zqtest
