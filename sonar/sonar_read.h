/*
 * Ultrasonic unit on "/dev/ttyS0": one range query on one channel.
 *
 * The line is opened, set up (raw, 9600 baud, see line/line_util.h), used and closed
 * again within every query; nothing stays open between queries.
 *
 *   request  1 byte   the channel number (channel 3 is the byte 0x03)
 *   reply    2 bytes  low, high: an unsigned 16-bit count in the unit's own unit
 *                     (the simulated unit counts millimetres from the sensor face;
 *                     sonar_range.h decodes it)
 *
 * Range value of a query:
 *   low + 256 * high + 20   ordinary reply (20 .. 65299)
 *   99999                   high byte 0xFF: nothing in range
 *   -1                      channel above 4, or a reply byte that did not come within
 *                           50 ms (the line is then restored and closed at once)
 *
 * A reply that comes up to a second late never counts for another request. The reply does
 * not name its channel and the unit works through its requests in order, so the query keeps
 * account of the reply bytes the unit may still send:
 *   - a query that gave up with its reply due leaves it owed: the next query first waits out
 *     the rest of a 100 ms window from that request for it (the unit's longest answer is
 *     under 40 ms, see sonar_read.cpp), throwing it away if it comes;
 *   - a reply the window passed by is written off as stray: it may still come for about a
 *     second (the rest of a reply whose first byte came is lost, not late: the unit sends a
 *     reply's two bytes back to back). While it may, a query sends its request again each
 *     time a reply's worth of bytes has come, and takes the reply that comes after as many
 *     bytes as may still be due: whether the stray reply came or was lost, that reply is the
 *     query's own. With more than two replies stray a query does not ask and gives -1;
 *   - bytes waiting before a request, or more bytes after a reply than anything due, show a
 *     reply later than that: the query gives -1 and the next ones check as above.
 * So one lost reply costs one -1 on its channel and a second of doubled requests; a unit that
 * answers everything late gives -1, never another channel's range.
 *
 * Test-program form (built with ROBOT_SONAR_WHEELMON_BUILD, carried by the encoder monitor and
 * the wheel stop program): a reply byte that does not come reads as 0 and both bytes are
 * always awaited, so a silent unit gives 20 and a missing high byte gives low + 20. A byte
 * that comes after one that did not is that one, late: it is thrown away and its place reads
 * as 0. A query that cannot tell its reply from stray ones gives 20, as a silent unit does.
 *
 * A line that cannot be opened ends the process with exit(-1) (status 255), after one line on
 * standard error: "ultrasonic unit: cannot open PATH: REASON".
 * One caller at a time: fd0, uss_read_err and what the unit owes are process-wide and
 * unguarded.
 */
#ifndef ROBOT_SONAR_READ_H
#define ROBOT_SONAR_READ_H

#include "sonar/sonar_range.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    sonar_max_channel = 4, /* channels 0 .. 4 pass the range test */
    sonar_failed = -1,
};

/* One query on the channel; the range value above. */
int sonar_read(unsigned int channel);

#ifdef __cplusplus
}
#endif

#endif
