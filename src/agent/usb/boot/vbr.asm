; The FAT32 volume's boot sector as this program writes it: the BIOS parameter block that the
; writer fills in (bytes 3 to 89), and code that says this disk starts through UEFI only. A disk
; whose PE bundle brought the boot sector tool gets that tool's code instead, which starts the
; boot manager. The text goes to the screen and to COM1; a key hands back to the BIOS.
; Assembled with `nasm -f bin`: 512 bytes, the code within 90 to 509.

bits 16
org 0x7C00

    jmp short start
    nop
    times 90 - ($ - $$) db 0         ; the parameter block

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    sti
    cld
    mov si, uefi_only
    call say
    xor ah, ah
    int 0x16
    int 0x18
.halt:
    hlt
    jmp .halt

%include "say.inc"

uefi_only:
    db "Tarvik USB: this disk starts through UEFI only.", 13, 10
    db "Choose its UEFI entry in the boot menu (often F12, F11 or Esc).", 13, 10
    db "Press a key to try the next boot device.", 13, 10, 0

%if $ - $$ > 510
%error "the code does not fit in the boot sector"
%endif
    times 510 - ($ - $$) db 0
    dw 0xAA55
