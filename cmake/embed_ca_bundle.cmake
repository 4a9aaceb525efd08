# Run as a script: writes OUTPUT, a C++ source holding the PEM certificates of Debian's
# ca-certificates package (the public web roots), so that TLS trusts exactly these on every
# system instead of whatever store the machine has.
file(GLOB certificates "${CERT_DIR}/*.crt")
list(SORT certificates)
if(NOT certificates)
  message(FATAL_ERROR "no certificates in ${CERT_DIR}: install ca-certificates")
endif()
set(pem "")
foreach(certificate IN LISTS certificates)
  file(READ "${certificate}" content)
  string(APPEND pem "${content}")
endforeach()
file(WRITE "${OUTPUT}.pem" "${pem}")
file(READ "${OUTPUT}.pem" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${CERT_DIR}; do not edit.\n#include \"net/ca_bundle.hpp\"\n\nnamespace {\nconstexpr char kBundle[] = {${bytes}};\n}  // namespace\n\nstd::string_view embedded_ca_bundle() { return {kBundle, sizeof kBundle}; }\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp" "${OUTPUT}.pem")
