// A device that never answers: a bare pseudo-terminal with blocking reads (VMIN 1), linked
// into a directory of its own as DIR/NAME. Both ends stay open for the object's life.
#pragma once

#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "tests/support/scratch_dir.hpp"

namespace testing_support {

struct MuteBoard {
    explicit MuteBoard(const char *name) : scratch("mute_board"), dir(scratch.str())
    {
        termios raw{};
        cfmakeraw(&raw);
        char slave_name[128];
        if (openpty(&master, &slave, slave_name, &raw, nullptr) == 0)
            ok = symlink(slave_name, (dir + "/" + name).c_str()) == 0;
    }
    ~MuteBoard()
    {
        close(master);
        close(slave);
    }
    MuteBoard(const MuteBoard &) = delete;
    MuteBoard &operator=(const MuteBoard &) = delete;

    ScratchDir scratch;
    std::string dir;
    int master = -1, slave = -1;
    bool ok = false;
};

} // namespace testing_support
