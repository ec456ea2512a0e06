// Playlist: the bytes are a list file. Whatever it holds, the reader gives 0 .. 127 rows,
// each path a terminated text of at most 126 characters, the rows after the last cleared,
// and the rows the list's rules give: a header line; then per newline one row whose path is
// the text before its last comma (none: empty) and whose divisor is the value of the text
// after it; a field of a 127th character ends the reading, and so does the 127th row.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "programs/tune_player/playlist.h"
#include "sound/tone_values.h"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

struct Row {
    std::string path;
    int divisor;
};

std::vector<Row> rows_by_the_rules(const uint8_t *data, size_t size)
{
    std::vector<Row> rows;
    size_t i = 0;
    while (i < size && data[i] != '\n')
        ++i;
    if (i == size)
        return rows;
    std::string field, path;
    for (++i; i < size && rows.size() < playlist_max_rows; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == ',') {
            path = field;
            field.clear();
        } else if (c == '\n') {
            rows.push_back({path.c_str(), note_line_value(field.c_str())});
            path.clear();
            field.clear();
        } else if (field.size() == playlist_field_max) {
            break;
        } else {
            field += c;
        }
    }
    return rows;
}

playlist list; // some 16 kB: kept off the stack

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<char> text(data, data + size);
    FILE *file = fmemopen(text.data(), text.size(), "r");
    FUZZ_CHECK(file != nullptr);
    std::memset(&list, 0xA5, sizeof list); // whatever the caller's record held
    const int count = playlist_read(file, &list);
    std::fclose(file);

    FUZZ_CHECK(count == list.count);
    FUZZ_CHECK(count >= 0 && count <= playlist_max_rows);
    const std::vector<Row> expected = rows_by_the_rules(data, size);
    FUZZ_CHECK(static_cast<size_t>(count) == expected.size());
    for (int r = 0; r < playlist_max_rows; ++r) {
        const playlist_row &row = list.rows[r];
        FUZZ_CHECK(memchr(row.path, '\0', sizeof row.path) != nullptr);
        if (r < count) {
            FUZZ_CHECK(expected[static_cast<size_t>(r)].path == row.path);
            FUZZ_CHECK(expected[static_cast<size_t>(r)].divisor == row.divisor);
        } else {
            // The row being read when the reading ended may hold its path; none after it.
            FUZZ_CHECK(row.divisor == 0);
            FUZZ_CHECK(r == count || row.path[0] == '\0');
        }
    }
    return 0;
}
