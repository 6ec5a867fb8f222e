# Writes the release notes (IN) into a C++ source (OUT) as a byte array, so
# that any text, whatever characters it holds, compiles unchanged.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from CHANGELOG.md at build time; edit that file instead.
#include \"changelog/changelog.h\"

namespace kdv::changelog {
namespace {

constexpr char kNotes[] = {
    ${bytes}'\\0'};

}  // namespace

std::string_view Text() { return std::string_view(kNotes, sizeof kNotes - 1); }

}  // namespace kdv::changelog
")
