/*
 * Ultrasonic unit on "/dev/ttyS0": one range query on one channel.
 *
 * The line is opened, set up (raw, 9600 baud, see line/line_util.h), used and closed
 * again within every query; nothing stays open between queries.
 *
 *   request  1 byte   the channel number (channel 3 is the byte 0x03)
 *   reply    2 bytes  low, high: an unsigned 16-bit count in the unit's own unit
 *                     (the simulated unit counts millimetres from the sensor face)
 *
 * Range value of a query:
 *   low + 256 * high + 20   ordinary reply (20 .. 65299)
 *   99999                   high byte 0xFF: nothing in range
 *   -1                      channel above 4, or a reply byte that did not come within
 *                           50 ms (the line is then restored and closed at once)
 *
 * A late reply never counts for a later query. The reply does not name its channel, so
 * when a query gives up with reply bytes still due, the unit is taken to owe them: the next
 * queries on the line first throw away whatever comes and wait (one byte wait each) for the
 * rest, and send their request only once nothing is owed. A query that still finds bytes
 * owed gives -1 without sending. What is owed is written off one second after the request
 * it answers (the unit lost it), so a unit that stops answering is asked about once a second.
 *
 * Test-program form (built with ROBOT_SONAR_WHEELMON_BUILD, carried by the encoder monitor and
 * the wheel stop program): a reply byte that does not come reads as 0 and both bytes are
 * always awaited, so a silent unit gives 20 and a missing high byte gives low + 20. A byte
 * that comes after one that did not is that one, late: it is thrown away and its place reads
 * as 0. A query that finds bytes still owed gives 20, as a silent unit does.
 *
 * A line that cannot be opened ends the process with exit(-1) (status 255), silently.
 * One caller at a time: fd0, uss_read_err and what the unit owes are process-wide and
 * unguarded.
 */
#ifndef ROBOT_SONAR_READ_H
#define ROBOT_SONAR_READ_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    sonar_max_channel = 4, /* channels 0 .. 4 pass the range test */
    sonar_reply_len = 2,
    sonar_no_range_high = 0xFF, /* high byte of a reply with nothing in range */
    sonar_range_offset = 20,
    sonar_no_range = 99999,
    sonar_failed = -1,
};

/* The range value of a reply's two bytes. */
int sonar_range(unsigned char low, unsigned char high);

/* One query on the channel; the range value above. */
int sonar_read(unsigned int channel);

#ifdef __cplusplus
}
#endif

#endif
