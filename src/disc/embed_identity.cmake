# Writes a source file that holds the two identity documents as byte arrays,
# so the launcher carries them without reading any file at start-up.
function(byte_array path out)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

byte_array("${DISC_DOCUMENT}" disc_bytes)
byte_array("${NATIVE_DOCUMENT}" native_bytes)
file(WRITE "${OUTPUT}.new" "// Generated at build time from ${DISC_DOCUMENT} and ${NATIVE_DOCUMENT}.
#include <string_view>

#include \"disc/identity.h\"

namespace velorum::disc {
namespace {
const unsigned char kDisc[] = {${disc_bytes}};
const unsigned char kNative[] = {${native_bytes}};
}  // namespace

std::string_view embedded_disc_document() { return {reinterpret_cast<const char*>(kDisc), sizeof kDisc}; }
std::string_view embedded_native_document() { return {reinterpret_cast<const char*>(kNative), sizeof kNative}; }

}  // namespace velorum::disc
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
