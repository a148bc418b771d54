# Writes OUT, a C++ source holding every PEM certificate under DIR, one
# string literal per certificate (each stays far below the length that
# -Wpedantic warns about). Run at build time by lib/client/CMakeLists.txt.
file(GLOB certs "${DIR}/*.crt")
list(SORT certs)
if(NOT certs)
  message(FATAL_ERROR "no CA certificates under ${DIR} (install ca-certificates)")
endif()
set(body "")
set(count 0)
foreach(cert IN LISTS certs)
  file(READ "${cert}" pem)
  string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" begin)
  string(FIND "${pem}" ")pem\"" bad)
  if(begin EQUAL -1 OR NOT bad EQUAL -1)
    message(FATAL_ERROR "not a plain PEM certificate: ${cert}")
  endif()
  string(APPEND body "    R\"pem(${pem})pem\",\n")
  math(EXPR count "${count} + 1")
endforeach()
set(text "// Generated at build time from ${DIR}; not kept in the source tree.
#include <cstddef>
#include <string_view>

namespace tuq::client::generated {

extern const std::string_view kCaCertificates[];
extern const std::size_t kCaCertificateCount;

const std::string_view kCaCertificates[] = {
${body}};
const std::size_t kCaCertificateCount = ${count};

}  // namespace tuq::client::generated
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
