/*
 * Decodes one exchange, a request with its reply, into the optional fields of a Reading; a field
 * the exchange says nothing about stays unset. The device's kind picks the branch, and lengths are
 * checked before bytes are indexed. Speeds come from the request, while counts, ranges and
 * headings come from the reply. Nothing is kept from one call to the next.
 */
#include "bytes/byte_readings.hpp"

#include "compass/compass_reply.h"
#include "compass/heading_calib.hpp"
#include "drive/drive_packet.h"
#include "drive/motor_status.h"
#include "sensor_board/contact_sample.h"
#include "sonar/sonar_range.h"
#include "sonar/sonar_read.h"
#include "wheel/wheel_count.h"
#include "wheel/wheel_port.h"

namespace robot_bytes {

namespace {

// The log holds unsigned bytes; the cast brings the sign back, so 0xfb becomes -5.
int signed_byte(std::uint8_t b)
{
    return static_cast<signed char>(b);
}

} // namespace

// The optionals are tested for being set, not for their value, so a speed of 0 still counts as a
// reading.
bool Reading::any() const
{
    for (int i = 0; i < 3; ++i)
        if (uss[i])
            return true;
    for (int i = 0; i < 2; ++i)
        if (motor_speed[i] || motor_count[i] || motor_cleared[i])
            return true;
    return compass_tenths || heading || wheel_count_r || wheel_count_l || wheel_speed_r || wheel_speed_l ||
        contacts || ir_code;
}

int program_heading(int tenths)
{
    // heading_map: a measured heading within 0 .. 359 is replaced by its calibrated one.
    const int degrees = ds_tenths_to_degrees(tenths);
    // Degrees outside the table, negative ones included, skip the lookup and are returned as they
    // are.
    if (degrees >= 0 && degrees < static_cast<int>(compass::heading_calib.size()))
        return compass::heading_calib[static_cast<std::size_t>(degrees)];
    return degrees;
}

Reading reading_of(const Exchange &e)
{
    Reading r;
    // A negative reply time means there is none, so the request's time stands in.
    r.t_us = e.reply_t_us >= 0 ? e.reply_t_us : e.t_us;
    const LineKind k = kind_of(e.device);
    // The branches that look at request[0] rely on this return; contacts and codes use the reply
    // alone.
    if (e.request.empty() && k != LineKind::contacts && k != LineKind::codes)
        return r;
    switch (k) {
    case LineKind::sonar:
        if (e.request[0] >= 1 && e.request[0] <= 3)
            r.uss[e.request[0] - 1] =
                e.reply.size() < sonar_reply_len ? int{sonar_failed} : sonar_range(e.reply[0], e.reply[1]);
        break;
    case LineKind::compass:
        if (e.request != compass_query_bytes())
            break;
        // An unreadable reply still sets heading, to the bad-reply value, but leaves
        // compass_tenths unset.
        if (e.reply.size() == ds_reply_len && ds_decode_tenths(e.reply.data()) >= 0) {
            r.compass_tenths = ds_decode_tenths(e.reply.data());
            r.heading = program_heading(*r.compass_tenths);
        } else {
            r.heading = ds_bad_reply;
        }
        break;
    case LineKind::wheel: {
        const int command = e.request[0];
        if (is_speed_command(command) && e.request.size() >= 2) {
            (command == wheel_cmd_speed_right ? r.wheel_speed_r : r.wheel_speed_l) =
                signed_byte(e.request[1]);
        } else if (is_count_query(command) && e.reply.size() >= wheel_answer_len) {
            // The reply's first count belongs to the left wheel only for a left query; when both
            // are asked for, right comes first and left follows wheel_count_len bytes later.
            const int first = encoder_count(e.reply.data());
            if (command == wheel_cmd_read_left) {
                r.wheel_count_l = first;
            } else {
                r.wheel_count_r = first;
                if (command == wheel_cmd_read_both)
                    r.wheel_count_l = encoder_count(e.reply.data() + wheel_count_len);
            }
        }
        break;
    }
    case LineKind::motor: {
        // The side indexes the two-element motor arrays, so a line with neither name gives no
        // reading.
        const int side = e.device == "motor_l" ? 0 : e.device == "motor_r" ? 1 : -1;
        if (side < 0)
            break;
        const int code = e.request[0];
        const bool acknowledged = !e.reply.empty() && e.reply[0] == (code | motor_ack_bit);
        if (code == motor_req_control && e.request.size() >= motor_control_len) {
            // Taken from the request whether or not the driver acknowledged it.
            r.motor_speed[side] = signed_byte(e.request[1]);
        } else if (code == motor_req_status && acknowledged && e.reply.size() == motor_status_len) {
            unsigned char status = 0;
            unsigned short word = 0;
            int count = 0;
            motor_decode_status(e.reply.data(), &status, &word, &count);
            r.motor_count[side] = count;
        } else if (code == motor_req_clear && acknowledged) {
            r.motor_cleared[side] = true;
        }
        break;
    }
    case LineKind::contacts:
        // A sample of any other length is dropped whole.
        if (e.reply.size() == contact_sample_len)
            r.contacts = std::string(e.reply.begin(), e.reply.end());
        break;
    case LineKind::codes:
        if (e.reply.size() == 1)
            r.ir_code = std::string(e.reply.begin(), e.reply.end());
        break;
    case LineKind::other:
        break;
    }
    return r;
}

} // namespace robot_bytes
