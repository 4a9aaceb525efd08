/* The stripped agent of this build, included whole at assembly time: AGENT_FILE names it. A
   generated C++ array of a file this size would compile slowly. */
    .section .rodata
    .balign 16
    .globl tarvik_embedded_agent_start
tarvik_embedded_agent_start:
    .incbin AGENT_FILE
    .globl tarvik_embedded_agent_end
tarvik_embedded_agent_end:
    .byte 0
    /* Its SHA-256 in hex, written beside it as it was stripped. */
    .globl tarvik_embedded_agent_sha256
tarvik_embedded_agent_sha256:
    .incbin AGENT_DIGEST_FILE

#if defined(__ELF__)
    /* Data only: the stack need not be executable. */
    .section .note.GNU-stack,"",%progbits
#endif
