/* Trailing null of the static-constructor array: linked after every other object. */
    .section .init_array,"aw",@init_array
    .balign 8
    .globl zqveld_staticConstructorsEnd
zqveld_staticConstructorsEnd:
    .quad 0
    .section .note.GNU-stack,"",@progbits
