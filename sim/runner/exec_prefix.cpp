#include "sim/runner/exec_prefix.hpp"

#include <cstdint>
#include <elf.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

#if defined(__i386__)
constexpr std::uint16_t this_machine = EM_386;
#elif defined(__x86_64__)
constexpr std::uint16_t this_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t this_machine = EM_AARCH64;
#elif defined(__arm__)
constexpr std::uint16_t this_machine = EM_ARM;
#else
constexpr std::uint16_t this_machine = EM_NONE;
#endif

bool runnable_file(const std::string &file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
}

// Where execvp would find `name`: itself when it holds a '/', else the first runnable file of
// that name in the PATH folders (an empty entry is the working directory); "" when none is.
std::string find_program(const std::string &name, const std::string &path)
{
    if (name.find('/') != std::string::npos)
        return name;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = path.find(':', from);
        std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (runnable_file(file))
            return file;
        if (colon == std::string::npos)
            return "";
        from = colon + 1;
    }
}

} // namespace

bool built_for_this_processor(const std::string &file)
{
    // e_ident (16 bytes), e_type (2), e_machine (2): the same place in 32- and 64-bit files.
    unsigned char head[EI_NIDENT + 4];
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof head) || head[EI_MAG0] != ELFMAG0 || head[EI_MAG1] != ELFMAG1 ||
        head[EI_MAG2] != ELFMAG2 || head[EI_MAG3] != ELFMAG3)
        return false;
    const bool little = head[EI_DATA] == ELFDATA2LSB;
    const unsigned lo = head[EI_NIDENT + 2], hi = head[EI_NIDENT + 3];
    const std::uint16_t machine = static_cast<std::uint16_t>(little ? lo | hi << 8 : hi | lo << 8);
    return this_machine != EM_NONE && machine == this_machine;
}

std::vector<std::string> emulated_command(const std::vector<std::string> &command, const char *prefix,
                                          const char *path)
{
    std::vector<std::string> words;
    std::istringstream split(prefix ? prefix : "");
    for (std::string w; split >> w;)
        words.push_back(w);
    if (words.empty() || command.empty())
        return command;
    // Without PATH, execvp looks in the system's default folders.
    const std::string program = find_program(command[0], path ? path : "/bin:/usr/bin");
    if (program.empty() || !built_for_this_processor(program))
        return command;
    words.push_back(program);
    words.insert(words.end(), command.begin() + 1, command.end());
    return words;
}

} // namespace sim
