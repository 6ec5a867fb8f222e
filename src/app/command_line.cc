// Argument parsing and the commands of the command line.
#include "app/command_line.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/listen_command.h"
#include "app/quality_command.h"
#include "app/serve_command.h"
#include "app/usage.h"
#include "app/window.h"
#include "common/edit_distance.h"
#include "common/error.h"
#include "common/quote.h"
#include "common/time.h"
#include "paths/paths.h"

namespace kdv::app {
namespace {

constexpr std::string_view kProgram = "kestrel-duduzezo-dazu";

// Written by length, so the text needs no closing null and a % in a user's argument is printed as
// it is.
void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// True for empty text as well, so a caller that needs digits must check the length itself, as day
// does.
bool allDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Gives 0 when nothing can be read and reports no error. Callers pass at most four characters
// already checked by allDigits, so the value fits an int and a minus sign can't slip in.
int number(std::string_view digits) {
  int n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

// YYYY-MM-DD as midnight UTC of that day.
Result<Time> day(std::string_view text) {
  const auto invalid = [&] { return Fail("invalid date " + Quoted(text) + " (use YYYY-MM-DD)"); };
  // The length is tested first because the indexing and substr calls after it rely on ten
  // characters. 2024-1-05 has nine and is refused here.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !allDigits(text.substr(0, 4)) ||
      !allDigits(text.substr(5, 2)) || !allDigits(text.substr(8, 2))) {
    return invalid();
  }
  const int year = number(text.substr(0, 4));
  const int month = number(text.substr(5, 2));
  const int mday = number(text.substr(8, 2));
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(mday))};
  // year_month_day keeps the fields as given instead of rolling them over, so 2023-02-29 fails
  // here rather than becoming 1 March, while 2024-02-29 passes.
  if (!date.ok()) {
    return invalid();
  }
  // Checked after ok(), so a date that doesn't exist gets the format message even when its year is
  // out of range too.
  if (year < kFirstYear || year > kLastYear) {
    return Fail("date " + Quoted(text) + " is outside the years " + std::to_string(kFirstYear) +
                " to " + std::to_string(kLastYear));
  }
  return FromCivil(year, month, mday);
}

// The one of `known` that `typed` most likely meant, when one is close enough
// to be worth naming: leading dashes aside, at most a third of it differs.
std::optional<std::string> nearest(std::string_view typed, std::span<const std::string> known) {
  const auto bare = [](std::string_view word) {
    // A word of dashes alone makes the search return npos; the min turns that into the word's
    // size, so substr gives an empty word instead of throwing.
    return word.substr(std::min(word.find_first_not_of('-'), word.size()));
  };
  std::optional<std::string> best;
  size_t best_distance = 0;
  for (const std::string& word : known) {
    const size_t distance = EditDistance(bare(typed), bare(word));
    const size_t longer = std::max(bare(typed).size(), bare(word).size());
    // The third is tested in whole numbers: pears against peers has distance 1 and length 5, and 3
    // <= 5 passes; two differences would give 6 and fail. On equal distances the earlier word in
    // `known` stays.
    if (3 * distance <= longer && (!best || distance < best_distance)) {
      best = word;
      best_distance = distance;
    }
  }
  return best;
}

// Reads a signed decimal integer, all of the text.
std::optional<int> integerValue(std::string_view text) {
  // from_chars takes a minus but no plus, so one plus is dropped first. "+-5" keeps its plus and
  // is refused, where dropping it would read -5.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') {
    text.remove_prefix(1);
  }
  int n = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Stopping before the end refuses "10x", and a number too large for an int comes back as an
  // error from from_chars, so neither is cut down to a usable value.
  if (err != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return n;
}

// The arguments of one command: its options by kind, each bound to the place
// that receives its value, and the positional arguments in order.
class parser {
 public:
  // The name is copied but the usage is only viewed, so its text must outlive the parser.
  parser(std::string_view name, std::string_view usage) : name_(name), usage_(usage) {}

  // The target keeps its present value until the option is seen, unlike integer and flag, which
  // set theirs on registration. Given twice, the later value wins. The parser holds bare pointers,
  // so targets must live until parse returns.
  void str(const std::string& name, std::string* into) { texts_[name] = into; }
  void integer(const std::string& name, int* into, int fallback) {
    *into = fallback;
    integers_[name] = into;
  }
  void flag(const std::string& name, bool* into) {
    *into = false;
    flags_[name] = into;
  }
  void list(const std::string& name, std::vector<std::string>* into) { lists_[name] = into; }

  const std::vector<std::string>& positional() const { return positional_; }

  // Reads `args`, needing exactly `need` positional arguments. Returns the
  // exit code when the command must end at once (help or an error).
  std::optional<int> parse(std::span<const std::string> args, size_t need) {
    // Values are stored as they are met, so after an error the options read earlier have already
    // reached their targets; callers must then return the code and not use them.
    for (size_t at = 0; at < args.size(); ++at) {
      const std::string& arg = args[at];
      if (arg == "-h" || arg == "--help") {
        write(stdout, usage_);
        write(stdout, "\n");
        return 0;
      }
      // Everything after a bare -- is positional, even words that look like options.
      if (arg == "--") {
        positional_.insert(positional_.end(), args.begin() + static_cast<ptrdiff_t>(at) + 1,
                           args.end());
        break;
      }
      // A word with one dash, such as -x, counts as positional and is normally reported later,
      // when there are more positional arguments than needed.
      if (!arg.starts_with("--") || arg.size() == 2) {
        positional_.push_back(arg);
        continue;
      }
      const size_t eq = arg.find('=');
      // In --peers=5 the sign is at 7, so five characters from 2 give "peers". Without a sign the
      // count is npos and takes the rest. "--to=" yields an empty value, which is not the same as
      // a missing one.
      const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
      std::optional<std::string> value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      }
      if (auto f = flags_.find(name); f != flags_.end()) {
        if (value) {
          return fail("argument --" + name + ": ignored explicit argument '" + *value + "'");
        }
        *f->second = true;
        continue;
      }
      const bool takes_value =
          texts_.contains(name) || lists_.contains(name) || integers_.contains(name);
      if (!takes_value) {
        return fail("unrecognized arguments: " + arg, nearest("--" + name, optionNames()));
      }
      // The next argument is taken whatever it looks like: "--peers -3" reaches the range check
      // below, and "--grid --help" sets the grid to --help instead of printing the usage.
      if (!value) {
        if (at + 1 == args.size()) {
          return fail("argument --" + name + ": expected one argument");
        }
        value = args[++at];
      }
      if (auto t = texts_.find(name); t != texts_.end()) {
        *t->second = *value;
      } else if (auto l = lists_.find(name); l != lists_.end()) {
        l->second->push_back(*value);
      } else {
        // Only an integer option can get here, since takes_value held and the other two tables
        // missed. So integers_[name] below finds an existing entry and never adds a null pointer.
        std::optional<int> n = integerValue(*value);
        if (!n) {
          return fail("argument --" + name + ": invalid int value: '" + *value + "'");
        }
        // Every integer option counts something.
        if (*n < 0) {
          return fail("argument --" + name + ": must be 0 or more, not '" + *value + "'");
        }
        *integers_[name] = *n;
      }
    }
    // With `need` 0 this can't be true; the message can name the spotter because quality is the
    // one command here that needs a positional argument.
    if (positional_.size() < need) {
      return fail("the following arguments are required: spotter");
    }
    if (positional_.size() > need) {
      std::string surplus;
      for (size_t at = need; at < positional_.size(); ++at) {
        surplus += (at == need ? "" : " ") + positional_[at];
      }
      return fail("unrecognized arguments: " + surplus);
    }
    return std::nullopt;
  }

  // Writes the usage and the error line to standard error, then the option
  // that was probably meant when there is one; returns 2.
  int fail(std::string_view message, std::optional<std::string> meant = std::nullopt) const {
    write(stderr, usage_);
    write(stderr, "\n");
    const std::string prefix = std::string(kProgram) + " " + name_ + ": ";
    write(stderr, prefix + "error: " + std::string(message) + "\n");
    if (meant) write(stderr, prefix + "did you mean " + *meant + "?\n");
    return 2;
  }

 private:
  // Names come table by table, sorted within each, and nearest keeps the first of equals, so this
  // order decides between equally close suggestions.
  std::vector<std::string> optionNames() const {
    std::vector<std::string> names;
    const auto add = [&](const auto& table) {
      for (const auto& entry : table) names.push_back("--" + entry.first);
    };
    add(texts_);
    add(integers_);
    add(flags_);
    add(lists_);
    return names;
  }

  std::string name_;
  std::string_view usage_;
  std::map<std::string, std::string*, std::less<>> texts_;
  std::map<std::string, int*, std::less<>> integers_;
  std::map<std::string, bool*, std::less<>> flags_;
  std::map<std::string, std::vector<std::string>*, std::less<>> lists_;
  std::vector<std::string> positional_;
};

int runQuality(std::span<const std::string> args) {
  quality::Options options;
  bool no_pager = false;
  if (std::optional<int> code = readQuality(args, options, no_pager)) {
    return *code;
  }
  return qualityCommand(options, !no_pager);
}

int runListen(std::span<const std::string> args) {
  bool install = false;
  bool uninstall = false;
  bool status = false;
  parser p("listen", kListenUsage);
  p.flag("install", &install);
  p.flag("uninstall", &uninstall);
  p.flag("status", &status);
  if (std::optional<int> code = p.parse(args, 0)) {
    return *code;
  }
  // --status needs no such check: listenCommand prints the status after a successful install or
  // removal anyway.
  if (install && uninstall) {
    return p.fail("use --install or --uninstall, not both");
  }
  return listenCommand(install, uninstall, status);
}

int runServe(std::span<const std::string> args) {
  serve::Options options;
  std::string listen;
  parser p("serve", kServeUsage);
  p.str("listen", &listen);
  p.flag("keep-token", &options.KeepToken);
  p.str("cert", &options.Cert);
  p.str("key", &options.Key);
  if (std::optional<int> code = p.parse(args, 0)) {
    return *code;
  }
  // Without --listen, or with an empty value, `options` keeps its own default.
  if (!listen.empty()) {
    if (Result<void> r = serve::ParseListen(listen, options); !r) {
      return p.fail(r.error().Message);
    }
  }
  // The two emptiness tests differ exactly when one of the pair is given without the other.
  if (options.Cert.empty() != options.Key.empty()) {
    return p.fail("use --cert and --key together");
  }
  return serveCommand(options);
}

// A windowed program on Windows has no console of its own: borrow the parent's
// when output isn't already going to a file or pipe. Failures stay silent.
void attachConsole() {
#ifdef _WIN32
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // A usable handle means output already has a destination, and reopening the streams would take
  // it away from that file or pipe.
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    return;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    return;
  }
  std::FILE* console = nullptr;
  // Attaching alone doesn't redirect the C streams, so both are reopened on the console.
  if (freopen_s(&console, "CONOUT$", "w", stdout) == 0) {
    freopen_s(&console, "CONOUT$", "w", stderr);
  }
#endif
}

}  // namespace

std::optional<int> readQuality(std::span<const std::string> args, quality::Options& options,
                               bool& no_pager) {
  std::string date;
  std::string to;
  parser p("quality", kQualityUsage);
  p.str("last", &options.Last);
  p.str("date", &date);
  p.str("to", &to);
  p.str("from", &options.From);
  p.str("grid", &options.Grid);
  p.str("feed", &options.Feed);
  p.str("reference", &options.Reference);
  p.str("reference-log", &options.ReferenceLog);
  p.integer("peers", &options.Peers, 10);
  p.flag("no-peers", &options.NoPeers);
  p.flag("match", &options.Match);
  p.flag("exclude-experimental", &options.ExcludeExperimental);
  p.list("log", &options.Logs);
  p.flag("no-pager", &no_pager);
  if (std::optional<int> code = p.parse(args, 1)) {
    return code;
  }
  // parse has made sure there is exactly one positional argument, so front() is valid.
  options.Spotter = p.positional().front();
  if (!date.empty()) {
    Result<Time> first = day(date);
    if (!first) {
      return p.fail(first.error().Message);
    }
    options.Date = *first;
  }
  // --to ends a local run's part when there are logs, else the window of days.
  if (!options.Logs.empty()) {
    // With logs the text is passed on unchecked; without them it must be a day, and 2024-05-03 is
    // stored as the midnight that begins it.
    options.To = to;
  } else if (!to.empty()) {
    Result<Time> last = day(to);
    if (!last) {
      return p.fail(last.error().Message);
    }
    options.DateTo = *last;
  }
  return std::nullopt;
}

int run(std::span<const std::string> args) {
  if (args.empty()) {
    return OpenWindow();
  }
  attachConsole();
  const std::string& command = args.front();
  // Answered before the configuration warnings. The listen command runs an installed copy with
  // --version and compares the whole output, newline included, with the same text, so a change
  // here must be made there too.
  if (command == "--version" || command == "-V") {
    write(stdout, "kestrel-dude-vazadevori " + paths::Version + "\n");
    return 0;
  }
  if (command == "quality" || command == "listen" || command == "serve") {
    // A configuration that is read wrongly or not at all is said at once,
    // before anything it would have changed.
    for (const std::string& warning : paths::ConfigWarnings()) {
      write(stderr, "warning: " + warning + "\n");
    }
    if (command == "serve") {
      return runServe(args.subspan(1));
    }
    return command == "quality" ? runQuality(args.subspan(1)) : runListen(args.subspan(1));
  }
  // Help asked for is the answer, on standard output; anything else is an
  // error, said first, before the usage that follows it.
  const bool help = command == "-h" || command == "--help";
  std::FILE* stream = help ? stdout : stderr;
  if (!help) {
    static const std::string kCommands[] = {"quality", "listen", "--version", "--help"};
    std::string line = std::string(kProgram) + ": error: " + Quoted(command) + " is not a command";
    // Leading dashes don't count in the comparison, so both "version" and "-version" lead to
    // --version.
    if (std::optional<std::string> meant = nearest(command, kCommands)) {
      line += "; did you mean " + *meant + "?";
    }
    write(stderr, line + "\n");
  }
  write(stream, kShortUsage);
  write(stream, "\n\nResults folder: " + paths::Results() + "\n");
  return help ? 0 : 2;
}

}  // namespace kdv::app
