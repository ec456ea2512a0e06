/*
 * Reads the playlist one character at a time. The header is skipped, then characters gather in one
 * field buffer: a comma stores it as the current row's path, a newline turns it into the divisor
 * and counts the row.
 */
#include "programs/tune_player/playlist.h"

#include <cstdio>
#include <cstring>

#include "sound/tone_values.h"

extern "C" int playlist_read(FILE *list, struct playlist *out)
{
    std::memset(out, 0, sizeof *out);
    int c;
    do {
        c = std::fgetc(list);
    } while (c != EOF && c != '\n');
    if (c == EOF)
        return 0;

    char field[playlist_field_max + 1] = {};
    std::size_t len = 0;
    // The count is tested first, so no row past the array is touched.
    while (out->count < playlist_max_rows && (c = std::fgetc(list)) != EOF) {
        playlist_row &row = out->rows[out->count];
        if (c == ',') {
            std::memcpy(row.path, field, len + 1);
        } else if (c == '\n') {
            row.divisor = note_line_value(field);
            ++out->count;
        } else if (len == playlist_field_max) {
            break; // a 127th character in one field
        } else {
            field[len++] = static_cast<char>(c);
            field[len] = '\0';
            continue;
        }
        std::memset(field, 0, sizeof field);
        len = 0;
    }
    return out->count;
}
