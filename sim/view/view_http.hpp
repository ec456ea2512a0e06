// Simulated robot, view: what the live view (sim/view/view.hpp) and the review of recorded runs
// (sim/view/review.hpp) both serve: the page with its assets, and the runs' histories
// (sim/view/run_history.hpp) for the page's time slider and plots.
//
//   /                 the page
//   /view.js, /view.css
//   /dygraph.js, /dygraph.css   the charting library the plots are drawn with (Debian's
//                     libjs-dygraphs, MIT licence, its notice at the top of the script),
//                     built into the program like the page, so the page needs no network
//   /runs.json        {"mode":"live"|"review","runs":[RUN,...]}, RUN:
//                     {"id","name","files":[...],"path":"model"|"trace"|"estimate"|"none",
//                      "end_s","series":{NAME:{"points","epoch","values"},...},
//                      "collisions":[{"t_s","x","y","what"},...],"exchanges":N,
//                      "memory_bytes":N (what the history holds),
//                      "live","command":{"ended","status"}|null}
//   /history.bin?run=K&series=NAME&from=I
//                     the series' points from index I on, at most chunk_points of them, as
//                     little-endian 32-bit floats (t, v1 .. vN per point); the headers
//                     X-From, X-Count, X-Total, X-Epoch and X-Values say which
//   /exchanges.json?run=K&t=MS
//                     the last exchanges_per_answer chunks at or before MS
//                     (run_history.hpp exchanges_json)
//
// Every answer is bounded whatever the run's length: a page takes a long series in chunks.
// A bad run, series or number is answered 404 or 400 with a line of text.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/view/run_history.hpp"

namespace httplib {
class Server;
}

namespace sim {

struct RunInfo {
    std::string name;               // what the page calls it: a file's name, "live"
    std::vector<std::string> files; // the files it was read from
    bool live = false;
    bool command_ended = false;        // live: the command has ended
    std::optional<int> command_status; // and its status
};

// The runs a view serves. with_run calls `f` with run k under the owner's lock (so f must be
// quick) and says whether there is such a run.
class HistorySource {
public:
    virtual ~HistorySource() = default;
    virtual std::size_t run_count() = 0;
    virtual bool with_run(std::size_t k,
                          const std::function<void(const RunInfo &, const RunHistory &)> &f) = 0;
    virtual const char *mode() const = 0; // "live" or "review"
};

inline constexpr std::size_t chunk_points = 16384;
inline constexpr std::size_t exchanges_per_answer = 120;
inline constexpr std::size_t collisions_listed = 1000;

// A server as both views run one, before its routes: GET and HEAD only, no request body read,
// no connection read beyond View::max_request_bytes, every wait on a client at most
// View::client_wait, one request a connection, `workers` connections served at once, and the
// address taken again at once after a run but never shared with another view (view.hpp says
// why each). Its refusals start with `who` ("robot_sim's live view").
std::unique_ptr<httplib::Server> new_view_server(const std::string &who, int workers);
// Binds to `bind` (a numeric address) and `port` (0: any free one); the port bound. Throws
// std::runtime_error naming them when it cannot.
int bind_view_server(httplib::Server &http, const std::string &bind, int port);
// "http://ADDRESS:PORT/" ([ADDRESS] for IPv6).
std::string view_url(const std::string &bind, int port);

// The page, its script, its styles and the charting library.
void add_page_routes(httplib::Server &http);
// /runs.json, /history.bin, /exchanges.json over `source`, which outlives the server.
void add_history_routes(httplib::Server &http, HistorySource &source);

// The body of /runs.json.
std::string runs_json(HistorySource &source);

// The charting library, as built into the program.
extern const char *const view_dygraph_js;
extern const char *const view_dygraph_css;

} // namespace sim
