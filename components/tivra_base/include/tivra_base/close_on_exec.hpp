#pragma once
// Descriptors this system opens close when it starts a program: a child
// (and whatever it starts, a tmux server that outlives the desktop) must
// never hold a socket, file or pipe of ours. Files and pipes are opened
// with O_CLOEXEC and pipe2; these are for the libraries that open sockets
// on our behalf.

namespace tivra_base {

// socket(2) for a descriptor that closes on exec: marked in the same call
// where the system can (SOCK_CLOEXEC), else at once after. -1 with errno
// set on failure.
int open_socket_close_on_exec(int domain, int type, int protocol);

// Marks an open descriptor close-on-exec; false with errno set on failure.
bool mark_close_on_exec(int fd);

}  // namespace tivra_base
