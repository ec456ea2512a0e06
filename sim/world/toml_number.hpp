// A number in a TOML file, whole or not, as the course and scenario readers take it: each
// adds its own range and its own message.
#pragma once

#include <optional>
#include <string>

#include <toml++/toml.h>

namespace sim {

// The value as a number; nullopt when it is neither whole nor with a fraction.
inline std::optional<double> toml_number(const toml::node &n)
{
    if (const auto *i = n.as_integer())
        return static_cast<double>(i->get());
    if (const auto *f = n.as_floating_point())
        return f->get();
    return std::nullopt;
}

// What is wrong with a value that is no number, after its name.
inline std::string toml_not_a_number(const toml::node &n)
{
    return std::string(": must be a number") + (n.is_string() ? " (a number in quotes is text)" : "");
}

} // namespace sim
