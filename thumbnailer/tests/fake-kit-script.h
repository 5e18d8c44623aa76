// The script of the fake kit (fake-kit.h): what each step of one document does. Pure;
// a script that can't be read stops the test program with a message.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakekit {

enum class Act { Answer, Stall, Refuse, Error, Fatal, Fail, Shutdown, Oom, Unmeasurable, Bytes };

struct Action {
  Act act = Act::Answer;
  uint32_t value = 0;   // Error: the kit error code; Bytes: the image size
  bool hold = false;    // waits for release() before it acts
  bool stuck = false;   // doesn't return from the kit call until release(), then acts
  uint32_t busyMs = 0;  // how long the kit works at the step before it acts
};

struct Script {
  int32_t pages = 3;
  bool hasMime = true;
  std::string mime = "application/x-fake";
  std::vector<std::string> order = {"loaded", "info", "count"};
  Action load;
  std::map<uint32_t, Action> render;  // by page
  std::map<uint32_t, Action> size;
  Action renderOther;                 // "render *"
  Action sizeOther;                   // "size *"

  const Action& renderAction(uint32_t page) const;
  const Action& sizeAction(uint32_t page) const;
};

// One action, such as "stall", "error 0x10004" or "hold busy 50 fail".
Action parseAction(const std::string& text);

// A whole document script.
Script parseScript(const std::string& text);

}  // namespace fakekit
