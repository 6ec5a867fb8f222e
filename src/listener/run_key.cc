// Windows: the current user's Run key, written with the system's reg command
// (no administrator rights needed), and the recorder started detached.
#include <algorithm>
#include <string>
#include <vector>

#include "listener/autostart.h"
#include "listener/process.h"

namespace kdv::listener {
namespace {

constexpr const char* kRunKeyPath = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
constexpr const char* kValue = "KestrelDudeVazadevoriListener";

bool queried() {
  Result<Ran> ran = Run({"reg", "query", kRunKeyPath, "/v", kValue});
  return ran && ran->Code == 0;
}

Result<void> remove(const Say& say);

Result<Undo> add(const std::string& executable, const Say& say) {
  const bool earlier = queried();
  std::string data = "\"" + executable + "\" listen";
  Result<Ran> ran =
      Run({"reg", "add", kRunKeyPath, "/v", kValue, "/t", "REG_SZ", "/d", data, "/f"});
  if (!ran || ran->Code != 0) return Fail("could not register the recorder at logon");
  Changes changes(say);
  // An earlier entry is overwritten in place; a new one is removed again.
  changes.Done(
      std::string(earlier ? "Rewrote" : "Wrote") + " the logon entry " + kValue + ": " + data,
      [earlier]() -> Result<void> { return earlier ? Result<void>{} : remove({}); },
      earlier ? "nothing (the earlier entry stays, now naming this program)"
              : std::string("removed the logon entry ") + kValue);
  return changes.Keep();
}

Result<void> start(const std::string& executable, const Say& say) {
  if (Result<void> r = StartDetached({executable, "listen"}); !r) return r;
  if (say) say("Started " + executable + " listen");
  return {};
}

Result<void> remove(const Say& say) {
  Result<Ran> ran = Run({"reg", "delete", kRunKeyPath, "/v", kValue, "/f"});
  if (ran && ran->Code == 0) {
    if (say) say(std::string("Removed the logon entry ") + kValue);
    return {};
  }
  if (ran) {
    // A value that is not there is removed already.
    std::string output = ran->Output;
    std::transform(output.begin(), output.end(), output.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (output.find("unable to find") != std::string::npos) return {};
  }
  return Fail("could not remove the recorder from logon");
}

}  // namespace

const Autostart kRunKey = {queried, add, start, remove};

const Autostart& Platform() {
#ifdef _WIN32
  return kRunKey;
#else
  return kSystemd;
#endif
}

}  // namespace kdv::listener
