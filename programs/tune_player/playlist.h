/*
 * The robot's playlist "../music/list.csv": a header line, then one row per line:
 *
 *     PATH,DIVISOR\n
 *
 * PATH is taken as it stands (no quoting, no trimming); a further comma in a row replaces
 * the path with the text between the two commas. DIVISOR is the leading integer of what
 * follows the comma (see note_line_value). A row counts once its newline is read, so a last
 * line without a newline is no row. A field holds at most 126 characters: a 127th ends the
 * reading there, as the end of the file would. Reading also ends after 127 rows.
 */
#ifndef ROBOT_PLAYLIST_H
#define ROBOT_PLAYLIST_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    playlist_max_rows = 127,
    playlist_field_max = 126,
};

struct playlist_row {
    char path[playlist_field_max + 1];
    int divisor;
};

struct playlist {
    struct playlist_row rows[playlist_max_rows];
    int count; /* rows read in full; rows[0] is row 1 */
};

/* Reads the list from `list`, header first, into `out` (cleared first). Returns the number
 * of rows read in full. */
int playlist_read(FILE *list, struct playlist *out);

#ifdef __cplusplus
}
#endif

#endif
