// Installing the program: `cmake --install` (what `make install` runs) below
// a prefix and a staging root, and the Debian package (what `make package`
// builds) installed into an empty root with dpkg, used against the simulated
// network, and removed again.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/program.h"
#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using kdv::testing::ProgramHome;
using kdv::testing::Ran;
using kdv::testing::ReadAll;
using kdv::testing::RunProgram;
using kdv::testing::ServedData;
using kdv::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kProgram = "kestrel-duduzezo-dazu";

// Every file and link below `root`, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The files an install puts below its prefix: the command line's, the
// window's, or (`part` empty) both.
std::vector<std::string> installedFiles(const std::string& part = "") {
  std::vector<std::string> files;
  if (part != "window") {
    files.insert(files.end(), {
                                  std::string("bin/") + kProgram,
                                  std::string("share/bash-completion/completions/") + kProgram,
                                  std::string("share/man/man1/") + kProgram + ".1.gz",
                                  "share/doc/kestrel-dude-vazadevori/changelog.gz",
                                  "share/doc/kestrel-dude-vazadevori/copyright",
                                  "share/doc/kestrel-dude-vazadevori/NEWS.md.gz",
                              });
  }
  if (part != "cli") {
    files.insert(files.end(),
                 {
                     std::string("libexec/kestrel-dude-vazadevori/") + kProgram + "-window",
                     "share/applications/kestrel-dude-vazadevori.desktop",
                     "share/doc/kestrel-dude-vazadevori-window/changelog.gz",
                     "share/doc/kestrel-dude-vazadevori-window/copyright",
                 });
    if (fs::exists(fs::path(KDV_SOURCE) / "frontend/dist/icon.svg")) {
      files.push_back("share/icons/hicolor/scalable/apps/kestrel-dude-vazadevori.svg");
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string version(const std::string& binary) {
  Ran ran = RunProgram(binary, {"--version"}, {});
  EXPECT_EQ(ran.code, 0) << binary << ": " << ran.err;
  return ran.out;
}

// Checks what an install below `prefix` left in `root` (the staging root).
void checkInstall(const fs::path& root, const std::string& prefix) {
  const fs::path below = root / prefix.substr(1);
  EXPECT_EQ(filesBelow(root), [&] {
    std::vector<std::string> want;
    for (const std::string& f : installedFiles())
      want.push_back((fs::path(prefix.substr(1)) / f).string());
    return want;
  }());
  const std::string binary = (below / "bin" / kProgram).string();
  EXPECT_EQ(version(binary), version(KDV_BINARY));
  // Started without arguments, the installed program hands over to its
  // window program, which says that there is no display here.
  Ran window = RunProgram(binary, {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(window.code, 1);
  EXPECT_THAT(window.err, HasSubstr("cannot open the window: no display")) << window.err;
  // The menu entry starts the program where it runs once installed, not
  // where it was staged.
  const std::string entry = ReadAll(below / "share/applications/kestrel-dude-vazadevori.desktop");
  EXPECT_THAT(entry, HasSubstr("\nExec=\"" + prefix + "/bin/" + kProgram + "\"\n"));
  EXPECT_THAT(entry, HasSubstr("\nIcon=kestrel-dude-vazadevori\n"));
  EXPECT_EQ(ReadAll(below / "share/bash-completion/completions" / kProgram),
            ReadAll(KDV_COMPLETION));
}

TEST(Install, PrefixAndStagingRoot) {
  for (const std::string prefix : {"/usr/local", "/opt/kdv"}) {
    SCOPED_TRACE(prefix);
    TempDir root;
    Ran ran = RunProgram("/usr/bin/cmake", {"--install", KDV_BUILD_DIR, "--prefix", prefix},
                         {{"DESTDIR", root.path().string()}});
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    checkInstall(root.path(), prefix);
  }
}

// The background recorder's service runs the installed program when it is
// this one's version, rather than a copy in a build folder.
TEST(Install, ServiceNamesTheInstalledProgram) {
  TempDir root;
  Ran installed = RunProgram("/usr/bin/cmake", {"--install", KDV_BUILD_DIR, "--prefix", "/usr"},
                             {{"DESTDIR", root.path().string()}});
  ASSERT_EQ(installed.code, 0) << installed.err;
  TempDir home;
  home.Write(".config/kestrel-dude-vazadevori/config.json", R"({"listen_call": "K1ABC"})");
  for (const char* name : {"systemctl", "loginctl"}) {
    fs::permissions(home.Write(std::string("bin/") + name, "#!/bin/sh\n"), fs::perms::owner_all);
  }
  // Another version of the program, first on PATH.
  fs::permissions(
      home.Write("other/kestrel-duduzezo-dazu", "#!/bin/sh\necho kestrel-dude-vazadevori 0.0.1\n"),
      fs::perms::owner_all);
  const std::string self = fs::canonical(KDV_BINARY).string();
  const std::string copy = (root / "usr/bin" / kProgram).string();
  struct Case {
    std::string first_on_path;
    std::string runs;
  };
  for (const Case& c :
       {Case{(root / "usr/bin").string(), copy}, Case{(home / "other").string(), self}}) {
    SCOPED_TRACE(c.first_on_path);
    const std::map<std::string, std::string> env = {
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", ""},
        {"KESTREL_DUDE_VAZADEVORI_TELNET", (home / "telnet").string()},
        {"PATH", c.first_on_path + ":" + (home / "bin").string() + ":" + std::getenv("PATH")}};
    Ran ran = RunProgram(KDV_BINARY, {"listen", "--install"}, env);
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_THAT(ReadAll(home / ".config/systemd/user/kestrel-dude-vazadevori-listener.service"),
                HasSubstr("\nExecStart=\"" + c.runs + "\" listen\n"));
    const std::string said =
        "The service runs the installed " + copy + ", the same version as this " + self + "\n";
    if (c.runs == copy) {
      EXPECT_THAT(ran.err, ::testing::StartsWith(said));
    } else {
      EXPECT_THAT(ran.err, Not(HasSubstr("The service runs the installed")));
    }
  }
}

// A day on which K1ABC's one spot is confirmed by N2AA.
std::string day() {
  return "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\r\n"
         "K1ABC,K,NA,14025.0,20m,G4AAA,G,EU,CQ,12,2026-03-03 10:00:00,24,CW\r\n"
         "N2AA,K,NA,14025.1,20m,G4AAA,G,EU,CQ,15,2026-03-03 10:01:00,24,CW\r\n";
}

// dpkg against the root `root`; as a user other than root, under fakeroot.
Ran dpkg(const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), {"--root=" + root.string(), "--force-not-root", "--force-depends",
                             "--log=" + (root / "dpkg.log").string()});
  if (::geteuid() == 0) return RunProgram("/usr/bin/dpkg", args, {});
  args.insert(args.begin(), "dpkg");
  return RunProgram("/usr/bin/fakeroot", args, {});
}

TEST(Package, InstallsRunsAndRemovesCleanly) {
  TempDir work;
  const fs::path out = work / "package";
  Ran built = RunProgram(
      "/usr/bin/cpack",
      {"--config", std::string(KDV_BUILD_DIR) + "/CPackConfig.cmake", "-B", out.string()}, {});
  ASSERT_EQ(built.code, 0) << built.out << built.err;
  std::vector<fs::path> debs;
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() == ".deb") debs.push_back(e.path());
  }
  // The command line and the window, apart: a headless node takes the first
  // alone, which pulls in no desktop toolkit.
  ASSERT_EQ(debs.size(), 2u);
  // kestrel-dude-vazadevori_VERSION_ARCH.deb first.
  std::sort(debs.begin(), debs.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string().size() < b.filename().string().size();
  });
  const std::string deb = debs[0].string();
  const std::string window_deb = debs[1].string();
  struct Package {
    std::string deb;
    std::string name;
    std::string part;
  };
  const Package packages[] = {{deb, "kestrel-dude-vazadevori", "cli"},
                              {window_deb, "kestrel-dude-vazadevori-window", "window"}};
  for (const Package& p : packages) {
    SCOPED_TRACE(p.name);
    Ran fields =
        RunProgram("/usr/bin/dpkg-deb", {"-f", p.deb, "Package", "Depends", "Maintainer"}, {});
    ASSERT_EQ(fields.code, 0) << fields.err;
    EXPECT_THAT(fields.out, HasSubstr("Package: " + p.name + "\n"));
    EXPECT_THAT(fields.out, ::testing::ContainsRegex("Maintainer: [^<\n]+ <[^@>]+@[^>]+>\n"));
    if (p.part == "cli") {
      // The libraries the program links come as dependencies; the window's don't.
      EXPECT_THAT(fields.out, HasSubstr("libcurl"));
      EXPECT_THAT(fields.out, Not(HasSubstr("gtk")));
      EXPECT_THAT(fields.out, Not(HasSubstr("webkit")));
    } else {
      EXPECT_THAT(fields.out, HasSubstr("webkit"));
      EXPECT_THAT(fields.out, HasSubstr("kestrel-dude-vazadevori (= "));
    }
    // What Debian's checker finds wrong with it: no error. (The hardening of
    // the binaries is the installed build's, which scripts/package-check.sh
    // checks; this build folder's is not.)
    Ran lint = RunProgram("/usr/bin/lintian", {"--no-cfg", "--allow-root", p.deb}, {});
    std::string errors;
    for (const std::string& tag : {std::string("E: "), p.name + ": no-copyright-file",
                                   p.name + ": no-changelog", p.name + ": malformed-contact"}) {
      if (lint.out.find(tag) != std::string::npos) errors += tag + " ";
    }
    EXPECT_EQ(errors, "") << lint.out << lint.err;
  }

  // An empty root with an empty package database.
  const fs::path root = work / "root";
  fs::create_directories(root / "var/lib/dpkg/info");
  fs::create_directories(root / "var/lib/dpkg/updates");
  work.Write("root/var/lib/dpkg/status", "");
  Ran installed = dpkg(root, {"-i", deb});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  const auto usrFiles = [&] {
    std::vector<std::string> usr;
    for (const std::string& f : filesBelow(root)) {
      if (f.starts_with("usr/")) usr.push_back(f.substr(4));
    }
    return usr;
  };
  EXPECT_EQ(usrFiles(), installedFiles("cli"));
  installed = dpkg(root, {"-i", window_deb});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_EQ(usrFiles(), installedFiles());
  const std::string binary = (root / "usr/bin" / kProgram).string();
  EXPECT_EQ(version(binary), version(KDV_BINARY));
  EXPECT_THAT(ReadAll(root / "usr/share/applications/kestrel-dude-vazadevori.desktop"),
              HasSubstr("\nExec=\"/usr/bin/kestrel-duduzezo-dazu\"\n"));

  // The installed program checks a day on the simulated network.
  ServedData served;
  ASSERT_TRUE(kdv::testing::WriteZip(served.Dir() / "20260303.zip", {{"20260303.csv", day()}}));
  served.Dir().Write("nodes.json",
                     R"([{"call": "K1ABC", "grid": "FN42aa", "sk_ver": "1.71", "ag_ver": "6.6.2"},
 {"call": "N2AA", "grid": "FN41aa", "sk_ver": "2.1", "ag_ver": "7.0.1"}])");
  ASSERT_TRUE(served.Serve("2026-03-03"));
  ProgramHome home;
  home.Configure(served.Url());
  // The program's own folders stay where an installed program puts them.
  const std::map<std::string, std::string> env = {{"HOME", home.Dir().path().string()},
                                                  {"XDG_DATA_HOME", (home / "data").string()},
                                                  {"XDG_CACHE_HOME", (home / "cache").string()}};
  Ran check = RunProgram(binary, {"quality", "K1ABC", "--date", "2026-03-03", "--no-peers"}, env);
  ASSERT_EQ(check.code, 0) << check.err;
  EXPECT_THAT(check.out, HasSubstr("# Spot quality: K1ABC\n"));
  const std::vector<std::string> users_files = filesBelow(home.Dir().path());

  Ran removed =
      dpkg(root, {"--purge", "kestrel-dude-vazadevori-window", "kestrel-dude-vazadevori"});
  ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
  // Nothing of the package is left; only dpkg's own records changed.
  std::vector<std::string> left;
  for (const std::string& f : filesBelow(root)) {
    if (!f.starts_with("var/lib/dpkg/") && f != "dpkg.log") left.push_back(f);
  }
  EXPECT_THAT(left, ::testing::IsEmpty());
  // dpkg keeps no record of the package (its own "format" file aside).
  for (const std::string& f : filesBelow(root / "var/lib/dpkg/info")) {
    EXPECT_FALSE(f.starts_with("kestrel-dude-vazadevori.")) << f;
  }
  EXPECT_THAT(ReadAll(root / "var/lib/dpkg/status"),
              Not(HasSubstr("Package: kestrel-dude-vazadevori\n")));
  EXPECT_FALSE(fs::exists(root / "usr"));
  // The user's reports, cache and configuration are theirs to keep.
  EXPECT_EQ(filesBelow(home.Dir().path()), users_files);
}

}  // namespace
