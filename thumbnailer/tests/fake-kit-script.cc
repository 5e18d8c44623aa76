/*
 * Turns the fake kit's document script into a Script value, one line at a time. parseScript reads
 * one directive per line, skips blank lines and lines whose first word starts with "#", and hands
 * the rest of a load, render or size line to parseActionWords. That function takes any hold, stuck
 * and busy modifiers first, then exactly one act word and, for error and bytes, its number. Any
 * unknown word or bad number ends the whole test program through badScript rather than returning
 * an error. renderAction and sizeAction give a page's own action, or the "*" fallback when the
 * page has none.
 */
#include "thumbnailer/tests/fake-kit-script.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fakekit {
namespace {

[[noreturn]] void badScript(const std::string& line) {
  fprintf(stderr, "fake kit: can't read script line \"%s\"\n", line.c_str());
  abort();
}

// strtoul with base 0 accepts decimal, "0x" hex and leading-zero octal, so "0x10004" gives 65540
// and "50" gives 50.
uint32_t parseNumber(const std::string& text, const std::string& line) {
  char* end = nullptr;
  unsigned long value = strtoul(text.c_str(), &end, 0);
  // The empty check is needed because strtoul on "" leaves end pointing at the terminating zero,
  // so the trailing-character test alone would accept it.
  if (text.empty() || *end) badScript(line);
  return static_cast<uint32_t>(value);
}

Action parseActionWords(std::istringstream& words, const std::string& line) {
  static const std::map<std::string, Act> kActs = {
      {"answer", Act::Answer}, {"stall", Act::Stall},       {"refuse", Act::Refuse},
      {"error", Act::Error},   {"fatal", Act::Fatal},       {"fail", Act::Fail},
      {"shutdown", Act::Shutdown}, {"oom", Act::Oom},       {"unmeasurable", Act::Unmeasurable},
      {"bytes", Act::Bytes},
  };
  Action action;
  std::string name;
  for (;;) {
    // When the words run out before an act word, the action keeps Act::Answer, so "hold" alone
    // means hold, then answer.
    if (!(words >> name)) return action;  // no action word: the answer
    if (name == "hold") {
      action.hold = true;
    } else if (name == "stuck") {
      action.stuck = true;
    } else if (name == "busy") {
      std::string ms;
      // A "busy" with no number after it leaves ms empty, and parseNumber then ends the program.
      words >> ms;
      action.busyMs = parseNumber(ms, line);
    } else {
      // The first word that is not a modifier is the act; the loop exits with name holding it.
      break;
    }
  }
  auto found = kActs.find(name);
  if (found == kActs.end()) badScript(line);
  action.act = found->second;
  // Only error and bytes read a value, and any words after that are ignored; "hold busy 50 fail"
  // gives hold true, busyMs 50 and Act::Fail.
  if (action.act == Act::Error || action.act == Act::Bytes) {
    std::string value;
    words >> value;
    action.value = parseNumber(value, line);
  }
  return action;
}

}  // namespace

// A page without its own "render P" line gets renderOther, which is a plain answer unless "render
// *" set it.
const Action& Script::renderAction(uint32_t page) const {
  auto found = render.find(page);
  return found == render.end() ? renderOther : found->second;
}

const Action& Script::sizeAction(uint32_t page) const {
  auto found = size.find(page);
  return found == size.end() ? sizeOther : found->second;
}

Action parseAction(const std::string& text) {
  std::istringstream words(text);
  return parseActionWords(words, text);
}

Script parseScript(const std::string& text) {
  Script script;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string directive;
    // Indexing directive[0] is fine here because the extraction succeeded, so the word is not
    // empty.
    if (!(words >> directive) || directive[0] == '#') continue;
    if (directive == "pages") {
      words >> script.pages;
    } else if (directive == "mime") {
      words >> script.mime;
      // With "none", mime keeps the text "none", but hasMime false is what marks the missing type.
      script.hasMime = script.mime != "none";
    } else if (directive == "order") {
      // The listed words replace the default order entirely, and they are not checked here;
      // reportLoad ignores names it does not know.
      script.order.clear();
      for (std::string report; words >> report;) script.order.push_back(report);
    } else if (directive == "load") {
      script.load = parseActionWords(words, line);
    } else if (directive == "render" || directive == "size") {
      std::string page;
      words >> page;
      Action action = parseActionWords(words, line);
      bool render = directive == "render";
      // A later line for the same page, or a later "*" line, overwrites the earlier action.
      if (page == "*") {
        (render ? script.renderOther : script.sizeOther) = action;
      } else {
        (render ? script.render : script.size)[parseNumber(page, line)] = action;
      }
    } else {
      badScript(line);
    }
  }
  return script;
}

}  // namespace fakekit
