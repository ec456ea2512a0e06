// A scratch directory for one test: made fresh under the system's temporary folder ($TMPDIR,
// else /tmp) and removed with everything in it when the object goes, so a failed assertion
// leaves nothing behind. With it the helpers that read and write whole files.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

class ScratchDir {
public:
    // `prefix` names the test in the directory's name: PREFIX.XXXXXX. A directory that cannot
    // be made throws, which fails the test that asked for it.
    explicit ScratchDir(const std::string &prefix = "robot_test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = buf.data();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::filesystem::path &rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// The names in a folder but those in `ours`: what a program left behind there.
inline std::vector<std::string> names_left(const std::filesystem::path &dir,
                                           const std::vector<std::string> &ours = {})
{
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (std::find(ours.begin(), ours.end(), name) == ours.end())
            left.push_back(std::move(name));
    }
    return left;
}

// A whole file as bytes; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content with `text`.
inline void write_file(const std::filesystem::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A shell script that may be run: "#!/bin/sh\n" + body, with mode 0755.
inline void write_script(const std::filesystem::path &p, const std::string &body)
{
    write_file(p, "#!/bin/sh\n" + body);
    std::filesystem::permissions(p,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec);
}

} // namespace testing_support
