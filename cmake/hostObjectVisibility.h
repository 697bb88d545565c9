/* Forced into every source of the host flavour of the driver object: everything the object
 * names is resolved inside one program, so it is addressed directly rather than through a GOT. */
#pragma GCC visibility push(hidden)
