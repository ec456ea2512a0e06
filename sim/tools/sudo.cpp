// Stand-in for sudo on the simulated robot: runs its arguments as they are, as the current
// user (there is no change of rights).
//
//   sudo [-n] [--] COMMAND [ARG...]
//
// -n (never prompt) is accepted and has nothing to do; any other option is refused, so a
// call that relies on an option of the real tool fails loudly instead of running something
// else. Exit status: that of COMMAND; 1 for a refused call; 127 when COMMAND cannot be run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argv[i], "-n") != 0) {
            std::fprintf(stderr, "sudo: option %s is not known to the simulated robot's sudo\n", argv[i]);
            return 1;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: sudo [-n] [--] COMMAND [ARG...]\n");
        return 1;
    }
    execvp(argv[i], argv + i);
    std::fprintf(stderr, "sudo: %s: %s\n", argv[i], std::strerror(errno));
    return 127;
}
