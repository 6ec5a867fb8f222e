# Writes the files of a folder (DIR) into one C++ source (OUT): a byte array
# per file and a table of their paths, returned by the function FUNCTION, so
# that the program carries its page.
# The source is replaced only when its text changes, so an unchanged page
# compiles nothing again.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
set(arrays "")
set(table "")
set(n 0)
foreach(f IN LISTS files)
  file(READ "${DIR}/${f}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "alignas(8) constexpr unsigned char kFile${n}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${f}\", {reinterpret_cast<const char*>(kFile${n}), ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
if(n EQUAL 0)
  set(table "    {\"\", {}},\n")
  set(count 0)
else()
  set(count ${n})
endif()
file(WRITE "${OUT}.new" "// Generated at build time from the page's folder; edit the files there.
#include \"desktop/assets.h\"

namespace kdv::desktop {
namespace {

${arrays}
const Asset kAssets[] = {
${table}};

}  // namespace

std::span<const Asset> ${FUNCTION}();
std::span<const Asset> ${FUNCTION}() { return std::span<const Asset>(kAssets, ${count}); }

}  // namespace kdv::desktop
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
