// Playlist player: tune_player ROW
//
// Run from a directory that has "../bgm" and "../music" beside it. Leaves the process id in
// "../bgm/pid.txt" (decimal, no newline, permission bits 777 so that any user may read and
// overwrite it), prints it, reads the playlist "../music/list.csv" (see playlist.h) and
// plays the note file of row ROW with that row's tempo divisor. A row number of 0 or less,
// or one that is not a number, plays nothing.
//
// The pid file must be a regular file with a single name, or not exist yet: a symbolic
// link, a hard link to another file or a FIFO in its place is refused and left untouched.
//
// Exit status: 0 once the tune has ended (or nothing was to be played); 2 without a row
// argument; 1 when the pid file or the list cannot be used, or the row was not read in full.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "programs/tune_player/playlist.h"
#include "sound/tone.h"
#include "sound/tone_values.h"

namespace {

constexpr char pid_path[] = "../bgm/pid.txt";
constexpr char list_path[] = "../music/list.csv";

// Refuses the pid file unless it is one regular file of its own: through a symbolic link, a
// second name of another file or a FIFO, the truncation, the write and the permission change
// would land on something else, and a FIFO without a reader would hold the start for ever.
// So the file is opened without following a link, without blocking and without emptying it,
// checked on the open descriptor, and only then emptied; the bits are set on that descriptor
// too. Returns the descriptor, or -1 after a message naming the file.
int open_pid_file()
{
    const int fd = open(pid_path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP)
            std::fprintf(stderr, "tune_player: %s is a symbolic link; refused\n", pid_path);
        else if (errno == ENXIO)
            std::fprintf(stderr, "tune_player: %s is not a regular file; refused\n", pid_path);
        else
            std::fprintf(stderr, "tune_player: cannot open %s: %s\n", pid_path, std::strerror(errno));
        return -1;
    }
    struct stat st {};
    const char *refusal = nullptr;
    if (fstat(fd, &st) != 0)
        refusal = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        refusal = "not a regular file";
    else if (st.st_nlink != 1)
        refusal = "a file with more than one name (hard link)";
    if (refusal != nullptr) {
        std::fprintf(stderr, "tune_player: %s is %s; refused\n", pid_path, refusal);
        close(fd);
        return -1;
    }
    if (ftruncate(fd, 0) != 0) {
        std::fprintf(stderr, "tune_player: cannot empty %s: %s\n", pid_path, std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Writes our process id into the pid file and lets every user read and overwrite it.
bool write_pid_file(pid_t pid)
{
    const int fd = open_pid_file();
    if (fd < 0)
        return false;
    if (fchmod(fd, 0777) != 0)
        std::fprintf(stderr, "tune_player: cannot set the permissions of %s: %s\n", pid_path,
                     std::strerror(errno));
    std::printf("%d\n", static_cast<int>(pid));
    std::fflush(stdout);
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%d", static_cast<int>(pid));
    bool ok = write(fd, text, static_cast<std::size_t>(len)) == len;
    if (!ok)
        std::fprintf(stderr, "tune_player: cannot write %s: %s\n", pid_path, std::strerror(errno));
    if (close(fd) != 0 && ok) {
        std::fprintf(stderr, "tune_player: cannot write %s: %s\n", pid_path, std::strerror(errno));
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: tune_player ROW   (plays row ROW of ../music/list.csv)\n", stderr);
        return 2;
    }
    if (!write_pid_file(getpid()))
        return 1;
    const int row = note_line_value(argv[1]);

    FILE *list = std::fopen(list_path, "re");
    if (list == nullptr) {
        std::fprintf(stderr, "tune_player: cannot open %s: %s\n", list_path, std::strerror(errno));
        return 1;
    }
    static playlist rows;
    const int count = playlist_read(list, &rows);
    std::fclose(list);

    if (row <= 0)
        return 0;
    if (row > count) {
        std::fprintf(stderr, "tune_player: row %d was not read in full from %s (%d rows)\n", row, list_path,
                     count);
        return 1;
    }
    const playlist_row &chosen = rows.rows[row - 1];
    music_start(chosen.path, chosen.divisor);
    return 0;
}
