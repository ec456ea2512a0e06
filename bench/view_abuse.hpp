// Clients that abuse the live view (sim/view/view.hpp) while a benchmark runs, each on its own
// thread, over and over until stopped: event streams that never read (eight at a time), a
// 1 GiB body posted and one sent with a GET, a 1 MB gzip body that inflates to 1 GiB, a
// request head that never ends (each again 200 ms after the view hung up); and one page
// fetching / every 200 ms, timed, to show whether the view still answers. Every client sends from one fixed buffer, so the abusers themselves
// take almost no memory of the process.
//
//   ViewAbuse abuse(view.port());   // starts
//   ...
//   abuse.report(stderr);           // stops, prints what the page got
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

class ViewAbuse {
public:
    explicit ViewAbuse(int port) : port_(port), gzip_(gzip_bomb())
    {
        std::fprintf(stderr,
                     "abusing the view: 8 streams never read, 1 GiB bodies, a %zu-byte gzip body of 1 GiB, "
                     "an endless head\n",
                     gzip_.size());
        threads_.emplace_back([this] { idle_streams(8); });
        threads_.emplace_back([this] {
            body("POST /state.json HTTP/1.1\r\nHost: robot\r\nContent-Length: 1073741824\r\n\r\n", 1u << 30);
        });
        threads_.emplace_back([this] {
            body("GET /state.json HTTP/1.1\r\nHost: robot\r\nContent-Length: 1073741824\r\n\r\n", 1u << 30);
        });
        threads_.emplace_back([this] {
            body("POST / HTTP/1.1\r\nHost: robot\r\nContent-Encoding: gzip\r\nContent-Length: " +
                     std::to_string(gzip_.size()) + "\r\n\r\n",
                 gzip_.size(), &gzip_);
        });
        threads_.emplace_back([this] { body("GET / HTTP/1.1\r\nHost: robot\r\n", 1u << 30, nullptr, true); });
        threads_.emplace_back([this] { page(); });
    }
    ~ViewAbuse() { stop(); }
    ViewAbuse(const ViewAbuse &) = delete;
    ViewAbuse &operator=(const ViewAbuse &) = delete;

    void report(std::FILE *out)
    {
        stop();
        std::fprintf(out,
                     "under abuse: GET / answered %d of %d times (longest %.0f ms); the abusers got %.1f MB "
                     "accepted in %d connections\n",
                     answered_.load(), asked_.load(), longest_ms_.load(),
                     static_cast<double>(accepted_.load()) / 1e6, connections_.load());
    }

private:
    // 1 GiB of zeros, gzipped: about a megabyte.
    static std::string gzip_bomb()
    {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> zeros(1u << 20), out(1u << 16);
        std::string gz;
        for (int i = 0; i <= 1024; ++i) {
            z.next_in = zeros.data();
            z.avail_in = i < 1024 ? static_cast<uInt>(zeros.size()) : 0;
            const int flush = i < 1024 ? Z_NO_FLUSH : Z_FINISH;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                gz.append(reinterpret_cast<char *>(out.data()), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return gz;
    }

    int connect_view()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        ++connections_;
        return fd;
    }

    // Sends what it can within 1 s; false when the view took nothing more or hung up.
    bool send_some(int fd, const char *data, std::size_t n)
    {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 1000) != 1)
            return false;
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        accepted_ += static_cast<std::size_t>(sent);
        return true;
    }

    // A head, then `total` bytes of `data` (or zeros, or header lines), again and again.
    void body(const std::string &head, std::size_t total, const std::string *data = nullptr,
              bool header_lines = false)
    {
        std::string fill(64 * 1024, '\0');
        if (header_lines)
            for (std::size_t i = 0; i + 1002 <= fill.size(); i += 1002)
                fill.replace(i, 1002, "X: " + std::string(997, 'a') + "\r\n");
        while (!stop_) {
            const int fd = connect_view();
            if (fd < 0 || !send_some(fd, head.data(), head.size())) {
                if (fd >= 0)
                    close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            for (std::size_t at = 0; at < total && !stop_;) {
                const char *from = data ? data->data() + at : fill.data();
                const std::size_t n = std::min(total - at, data ? data->size() - at : fill.size());
                if (!send_some(fd, from, n))
                    break;
                at += n;
            }
            close(fd);
            // Again, but not as fast as the loopback takes it: the abuse, not the abusers'
            // own copying, is what the run is to show.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    // `count` event streams that are never read; a dropped one is opened again.
    void idle_streams(int count)
    {
        std::vector<int> fds;
        while (!stop_) {
            for (auto it = fds.begin(); it != fds.end();) {
                char c;
                pollfd p{*it, POLLRDHUP, 0};
                if (poll(&p, 1, 0) == 1 && recv(*it, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                    close(*it);
                    it = fds.erase(it);
                } else {
                    ++it;
                }
            }
            while (static_cast<int>(fds.size()) < count) {
                const int fd = connect_view();
                if (fd < 0)
                    break;
                static constexpr char get[] = "GET /events HTTP/1.1\r\nHost: robot\r\n\r\n";
                send_some(fd, get, sizeof get - 1);
                fds.push_back(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (int fd : fds)
            close(fd);
    }

    // The page: GET / every 200 ms, each answer read whole (at most 5 s).
    void page()
    {
        while (!stop_) {
            const auto start = std::chrono::steady_clock::now();
            ++asked_;
            const int fd = connect_view();
            static constexpr char get[] = "GET / HTTP/1.1\r\nHost: robot\r\n\r\n";
            std::string answer;
            if (fd >= 0 && send_some(fd, get, sizeof get - 1)) {
                char buf[8192];
                pollfd p{fd, POLLIN, 0};
                while (poll(&p, 1, 5000) == 1) {
                    const ssize_t n = recv(fd, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    answer.append(buf, static_cast<std::size_t>(n));
                }
            }
            if (fd >= 0)
                close(fd);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (answer.starts_with("HTTP/1.1 200") && answer.find("</html>") != std::string::npos) {
                ++answered_;
                longest_ms_ = std::max(longest_ms_.load(), ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    void stop()
    {
        stop_ = true;
        for (std::thread &t : threads_)
            if (t.joinable())
                t.join();
    }

    const int port_;
    const std::string gzip_;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0}, answered_{0}, connections_{0};
    std::atomic<double> longest_ms_{0};
    std::atomic<std::size_t> accepted_{0};
    std::vector<std::thread> threads_;
};
