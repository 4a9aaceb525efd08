; The master boot record's code: the BIOS loads it at 0000:7C00 with DL naming the disk. It moves
; itself out of the way to 0000:0600, finds the partition marked active, reads that
; partition's first sector to 0000:7C00 and jumps there with DL kept and DS:SI at the
; partition's entry, as a partition boot record expects. A fault is said on the screen and on
; the first serial port, and the BIOS is asked for the next boot device once a key is pressed.
; Assembled with `nasm -f bin`; the result must fit in the 440 bytes before the disk signature.

bits 16
org 0x0600

table      equ 0x0600 + 0x1BE       ; the partition table, once moved
loaded     equ 0x7C00

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, loaded
    mov ds, ax
    mov es, ax
    sti
    cld
    mov si, loaded
    mov di, 0x0600
    mov cx, 256
    rep movsw
    jmp 0:moved

moved:
    mov [drive], dl
    mov si, table
    mov cx, 4
.next:
    cmp byte [si], 0x80
    je found
    add si, 16
    loop .next
    mov si, no_active
    jmp fault

found:
    mov [entry], si
    mov eax, [si + 8]               ; the partition's first sector
    mov [packet_sector], eax
    mov ah, 0x41                    ; disk reads by sector number?
    mov bx, 0x55AA
    mov dl, [drive]
    int 0x13
    jc .no_lba
    cmp bx, 0xAA55
    jne .no_lba
    mov si, packet
    mov ah, 0x42
    mov dl, [drive]
    int 0x13
    jc .unread
    cmp word [loaded + 510], 0xAA55
    jne .unbootable
    mov si, [entry]
    mov dl, [drive]
    jmp 0:loaded
.no_lba:
    mov si, no_lba
    jmp fault
.unread:
    mov si, unread
    jmp fault
.unbootable:
    mov si, unbootable

; Says the text at SI, waits for a key, and hands back to the BIOS.
fault:
    call say
    mov si, press_a_key
    call say
    xor ah, ah
    int 0x16
    int 0x18
.halt:
    hlt
    jmp .halt

%include "say.inc"

packet:
    db 0x10, 0
    dw 1                            ; one sector
    dw loaded, 0                    ; to 0000:7C00
packet_sector:
    dd 0, 0

drive:  db 0
entry:  dw 0

no_active:   db "No active partition on this disk.", 13, 10, 0
no_lba:      db "This BIOS cannot read disks by sector number.", 13, 10, 0
unread:      db "The partition's boot record cannot be read.", 13, 10, 0
unbootable:  db "The partition's boot record is missing.", 13, 10, 0
press_a_key: db "Press a key to try the next boot device.", 13, 10, 0

code_end:
%if code_end - start > 440
%error "the code does not fit before the disk signature"
%endif
