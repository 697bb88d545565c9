/* Leading null of the static-constructor array: linked before every other object. */
    .section .init_array,"aw",@init_array
    .balign 8
    .globl zqveld_staticConstructorsBegin
zqveld_staticConstructorsBegin:
    .quad 0
    .section .note.GNU-stack,"",@progbits
