#include "sim/runner/device_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/runner/owner_mark.hpp"

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view dir_prefix = "robot_sim.";

std::string temp_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Removes the device directories left in `folder` by simulators that were killed: only
// directories named robot_sim.*, of this user, holding a well-formed owner mark whose owner
// has ended.
void remove_stale_dirs(const std::string &folder)
{
    if (!OwnerMark::this_process())
        return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        if (dir.filename().string().rfind(dir_prefix, 0) != 0)
            continue;
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
            continue;
        const auto text = read_small_file((dir / owner_mark).string());
        const auto owner = text ? OwnerMark::parse(*text) : std::nullopt;
        if (!owner || !owner->gone())
            continue;
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
}

std::string make_temp_dir(const std::string &folder)
{
    std::string pattern = folder + "/" + std::string(dir_prefix) + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a device directory under " + folder + ": " +
                                 std::strerror(errno));
    return pattern;
}

// Marks a fresh directory as this process's. The mark is written aside and renamed, so a
// mark is whole or absent; without one (no /proc) the directory is simply never swept.
void mark_owner(const std::string &dir)
{
    const auto me = OwnerMark::this_process();
    if (!me)
        return;
    const std::string mark = dir + "/" + owner_mark;
    const std::string aside = mark + ".new";
    std::ofstream(aside, std::ios::trunc) << me->text();
    if (std::rename(aside.c_str(), mark.c_str()) != 0)
        throw std::runtime_error("cannot mark " + dir + " as this simulator's: " + std::strerror(errno));
}

// A directory the caller named: made if it is not there, never its parents.
void make_given_dir(const std::string &dir)
{
    struct stat st {};
    if (mkdir(dir.c_str(), 0777) == 0 ||
        (errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return;
    throw std::runtime_error("cannot make the device directory " + dir + ": " + std::strerror(errno));
}

} // namespace

DeviceDir::DeviceDir(const std::string &given)
{
    const std::string folder = temp_folder();
    remove_stale_dirs(folder);
    if (!given.empty()) {
        path_ = given;
        make_given_dir(path_);
        return;
    }
    path_ = make_temp_dir(folder);
    owned_ = true;
    try {
        mark_owner(path_);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        throw;
    }
}

DeviceDir::~DeviceDir()
{
    std::error_code ec;
    if (owned_)
        fs::remove_all(path_, ec);
}

} // namespace sim
