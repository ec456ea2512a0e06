/*
 * Walks a run's requests along a recorded list, keeping one position in it. The constructor marks
 * the recorded requests that may be passed over, and next() looks ahead through those marks.
 * consume() alone moves the position and updates what held requests are answered from.
 */
#include "bytes/replay_match.hpp"

namespace robot_bytes {

bool answered_by_time(LineKind kind, const Bytes &request)
{
    return (kind == LineKind::sonar || kind == LineKind::compass || kind == LineKind::codes) &&
        is_query(kind, request);
}

RequestScript::RequestScript(LineKind kind, std::vector<Bytes> requests)
    : kind_(kind), requests_(std::move(requests)), holdable_(requests_.size(), false)
{
    std::optional<std::size_t> command;
    for (std::size_t i = 0; i < requests_.size(); ++i) {
        if (is_query(kind_, requests_[i])) {
            holdable_[i] = true;
            continue;
        }
        // Queries in between do not count: for A, query, A the second A is a repeat. The first
        // command never is.
        holdable_[i] = command && requests_[*command] == requests_[i];
        command = i;
    }
}

Step RequestScript::consume(std::size_t index)
{
    Step s{Step::Kind::matched, index, index - next_};
    held_in_row_ = 0;
    for (; next_ <= index; ++next_) {
        // Requests passed over are entered too, so a later hold finds the newest one.
        last_asked_[requests_[next_]] = next_;
        if (!is_query(kind_, requests_[next_]))
            last_command_ = next_;
    }
    return s;
}

Step RequestScript::next(const Bytes &request)
{
    const std::size_t n = requests_.size();
    if (next_ < n && requests_[next_] == request)
        return consume(next_);
    std::optional<std::size_t> hold;
    if (is_query(kind_, request)) {
        if (next_ == n || !is_query(kind_, requests_[next_]))
            if (const auto asked = last_asked_.find(request); asked != last_asked_.end())
                hold = asked->second;
    } else {
        // Equality is tested before holdable_, so a command can be reached but not crossed. With
        // next_ at 10, j goes no further than 14, four passed over.
        for (std::size_t j = next_; j < n && j - next_ <= max_slack; ++j) {
            if (requests_[j] == request)
                return consume(j);
            if (!holdable_[j])
                break;
        }
        if (last_command_ && requests_[*last_command_] == request)
            hold = *last_command_;
    }
    if (!hold)
        return {Step::Kind::diverged, next_, 0};
    if (held_in_row_ == max_slack)
        return {Step::Kind::diverged, next_, 0, true};
    ++held_in_row_;
    return {Step::Kind::held, *hold, 0};
}

std::size_t RequestScript::unasked() const
{
    for (std::size_t j = next_; j < requests_.size(); ++j)
        if (!holdable_[j])
            return j;
    return requests_.size();
}

} // namespace robot_bytes
