# cmake -DFILE=agent -DOUT=digest -P agent_digest.cmake
# The SHA-256 of the agent the client carries, in hex, so that the client checks its copy of the
# agent against it without reading the carried bytes.
file(SHA256 "${FILE}" digest)
file(WRITE "${OUT}" "${digest}")
