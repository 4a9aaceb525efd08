# cmake -DSTRIP=strip -DCLIENT=tarvik-desk -DAGENT=stripped-agent -DOUT=dir -P release.cmake
# A release: the client stripped, and beside it the very agent file it carries (stripped
# already), with their SHA-256 sums in SHA256SUMS.
file(MAKE_DIRECTORY "${OUT}")
get_filename_component(client_name "${CLIENT}" NAME)
get_filename_component(agent_name "${AGENT}" NAME)
execute_process(COMMAND "${STRIP}" -o "${OUT}/${client_name}" "${CLIENT}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot strip ${CLIENT}")
endif()
file(COPY_FILE "${AGENT}" "${OUT}/${agent_name}")
file(SHA256 "${OUT}/${client_name}" client_sum)
file(SHA256 "${OUT}/${agent_name}" agent_sum)
file(WRITE "${OUT}/SHA256SUMS" "${client_sum}  ${client_name}\n${agent_sum}  ${agent_name}\n")
