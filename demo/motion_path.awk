# Planned and simulated paths of the robot's centre. The robot's geometry comes from the
# build (BUILD/robot_geometry.awk, written from state/robot_geometry.h, given first); the
# course from robot_sim itself: the lines of `robot_sim [--course FILE] --print-course` in a
# file named by -v course=FILE.
#
#   awk -v mode=plan -v course=COURSE.txt -v motions="s 200 100 r 90 100 ..." \
#       -f BUILD/robot_geometry.awk -f motion_path.awk
#       prints the planned end pose from the course's start: "x y heading_deg"
#   awk -v mode=svg -v course=COURSE.txt -v plans="MOTIONS|MOTIONS" -f BUILD/robot_geometry.awk \
#       -f motion_path.awk TRACE.csv ...
#       writes an SVG picture: the course's walls, boxes, segments and seesaw, each trace
#       (t,x_mm,y_mm,heading_deg,collision, as robot_sim --trace writes it) as a solid line
#       named after its file, each collision on it as a red cross, each plan as a dashed line,
#       the start as a dot; a scale bar and a legend below the course
# A straight run moves the centre along the heading; a rotation turns on the spot; an arc
# runs on a circle of robot_arc_radius_mm with its centre on the left for a positive angle.
function plan_path(list, pts,    f, n, i, x, y, h, a, r, k, steps, np) {
    n = split(list, f, " ")
    x = start_x; y = start_y; h = start_heading * PI / 180; np = 0
    pts[++np] = x " " y
    for (i = 1; i + 2 <= n; i += 3) {
        if (f[i] == "s") {
            x += f[i+1] * cos(h); y += f[i+1] * sin(h)
            pts[++np] = x " " y
        } else if (f[i] == "r") {
            h += f[i+1] * PI / 180
        } else if (f[i] == "c") {
            a = f[i+1] * PI / 180
            r = (f[i+1] > 0) ? robot_arc_radius_mm : -robot_arc_radius_mm
            steps = 24
            for (k = 1; k <= steps; k++) {
                pts[++np] = (x + r * (sin(h + a * k / steps) - sin(h))) " " (y + r * (cos(h) - cos(h + a * k / steps)))
            }
            x += r * (sin(h + a) - sin(h)); y += r * (cos(h) - cos(h + a)); h += a
        }
    }
    end_pose = sprintf("%.1f %.1f %.1f", x, y, h * 180 / PI)
    return np
}
# Margins around the course, mm of the picture: the title above, the scale bar and the
# legend below.
function sx(v) { return (v - minx + 100) }
function sy(v) { return (maxy - v + 250) }
function grow(x, y) {
    if (x < minx) minx = x; if (x > maxx) maxx = x
    if (y < miny) miny = y; if (y > maxy) maxy = y
}
BEGIN {
    if (robot_arc_radius_mm == "") {
        print "motion_path.awk: no robot geometry: give -f BUILD/robot_geometry.awk first" > "/dev/stderr"
        no_geometry = 1
        exit 2
    }
    PI = atan2(0, -1)
    if (!read_course(course)) {
        print "motion_path.awk: no course: give -v course=FILE, the lines of robot_sim --print-course" > "/dev/stderr"
        no_geometry = 1
        exit 2
    }
    FS = ","
    if (mode == "plan") {
        plan_path(motions, p)
        print end_pose
        exit
    }
    minx = miny = 1e9; maxx = maxy = -1e9
    grow(arena_x0, arena_y0); grow(arena_x1, arena_y1)
}
# The course's lines (robot_sim --print-course): the arena, the start, and each wall, box,
# segment and the seesaw as a kind, a name and its points. 0 when the file gives no arena.
function read_course(file,    line, w, n, k, pts) {
    if (file == "") return 0
    while ((getline line < file) > 0) {
        n = split(line, w, " ")
        if (w[1] == "arena") {
            arena_x0 = w[2]; arena_y0 = w[3]; arena_x1 = w[4]; arena_y1 = w[5]; have_arena = 1
        } else if (w[1] == "start") {
            start_x = w[2]; start_y = w[3]; start_heading = w[4]
        } else if (w[1] == "wall" || w[1] == "box" || w[1] == "segment" || w[1] == "seesaw") {
            pts = ""
            for (k = (w[1] == "seesaw" ? 2 : 3); k + 1 <= n; k += 2)
                pts = pts " " w[k] "," w[k + 1]
            nitems++
            item_kind[nitems] = w[1]; item_name[nitems] = (w[1] == "seesaw" ? "seesaw" : w[2]); item_pts[nitems] = pts
            have_kind[w[1]] = 1
        }
    }
    close(file)
    return have_arena
}
mode == "svg" && FNR == 1 {
    ntraces++
    name = FILENAME; sub(/.*\//, "", name); sub(/\.csv$/, "", name)
    trace_name[ntraces] = name
}
mode == "svg" && FNR > 1 && NF >= 3 {
    if ($5 != "") {
        hits[++nhits] = $2 " " $3
        next
    }
    trace[ntraces] = trace[ntraces] " " $2 "," $3
    grow($2, $3)
}
END {
    if (no_geometry) exit 2
    if (mode != "svg") exit
    nplans = split(plans, pl, "|")
    for (j = 1; j <= nplans; j++) {
        delete p
        np = plan_path(pl[j], p)
        for (k = 1; k <= np; k++) {
            split(p[k], xy, " "); grow(xy[1], xy[2])
            plan_pts[j] = plan_pts[j] " " xy[1] "," xy[2]
        }
    }
    split("#1f77b4 #d62728 #2ca02c #9467bd", colour, " ")
    w = maxx - minx + 200
    font = 80
    # The legend: a swatch and a name per entry, in rows right of the scale bar, as many rows
    # as the picture's width asks for.
    nl = 0
    legend_add("<path d=\"M 0 0 h 120\" stroke=\"#333333\" stroke-width=\"24\"/>", "wall")
    if (have_kind["box"])
        legend_add("<rect x=\"0\" y=\"-40\" width=\"120\" height=\"80\" fill=\"#8c552d\"/>", "box")
    if (have_kind["seesaw"])
        legend_add("<rect x=\"0\" y=\"-40\" width=\"120\" height=\"80\" fill=\"#388251\" fill-opacity=\"0.35\"/>", "seesaw")
    legend_add("<path d=\"M 0 0 h 120\" stroke=\"#888888\" stroke-width=\"8\" stroke-dasharray=\"20,14\"/>", "planned")
    legend_add("<circle cx=\"60\" cy=\"0\" r=\"20\" fill=\"black\"/>", "start")
    for (j = 1; j <= ntraces; j++)
        legend_add(sprintf("<path d=\"M 0 0 h 120\" stroke=\"%s\" stroke-width=\"8\"/>", colour[(j - 1) % 4 + 1]), "simulated: " trace_name[j])
    legend_add(cross_svg(60, 0, 40), "collision")
    lx = 100 + 1400; rows = 1; ex = lx
    for (k = 1; k <= nl; k++) {
        wide = 300 + 48 * length(legend_name[k])
        if (ex > lx && ex + wide > w) { rows++; ex = lx }
        legend_x[k] = ex; legend_row[k] = rows
        ex += wide
    }
    hgt = maxy - miny + 250 + 280 + 180 * rows
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"%d\">\n", w / 4, hgt / 4, w, hgt, font
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
    printf "<text x=\"100\" y=\"150\" font-size=\"%d\">robot centre on the %d x %d mm course</text>\n", font * 1.2, arena_x1 - arena_x0, arena_y1 - arena_y0
    # The floor of the arena, the seesaw on it, the boxes, then the walls and segments.
    printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f2f2ee\"/>\n", sx(arena_x0), sy(arena_y1), arena_x1 - arena_x0, arena_y1 - arena_y0
    for (k = 1; k <= nitems; k++)
        if (item_kind[k] == "seesaw")
            printf "<polygon points=\"%s\" fill=\"#388251\" fill-opacity=\"0.35\"/>\n", svg_points(item_pts[k])
    for (k = 1; k <= nitems; k++)
        if (item_kind[k] == "box") {
            printf "<polygon points=\"%s\" fill=\"#8c552d\" stroke=\"#333333\" stroke-width=\"8\"/>\n", svg_points(item_pts[k])
            name_at(item_pts[k], item_name[k])
        }
    for (k = 1; k <= nitems; k++)
        if (item_kind[k] == "wall" || item_kind[k] == "segment")
            printf "<polyline points=\"%s\" fill=\"none\" stroke=\"#333333\" stroke-width=\"%d\" stroke-linecap=\"square\"/>\n", svg_points(item_pts[k]), (item_kind[k] == "wall" ? 24 : 16)
    for (j = 1; j <= nplans; j++)
        polyline(plan_pts[j], "#888888", "stroke-dasharray=\"20,14\"")
    for (j = 1; j <= ntraces; j++)
        polyline(trace[j], colour[(j - 1) % 4 + 1], "")
    for (k = 1; k <= nhits; k++) {
        split(hits[k], xy, " ")
        print cross_svg(sx(xy[1]), sy(xy[2]), 40)
    }
    printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"20\" fill=\"black\"/>\n", sx(start_x), sy(start_y)

    # Scale bar: 1000 mm in ticks of 250 mm, under the course's left end.
    bx = sx(minx); by = sy(miny) + 140
    printf "<path d=\"M %.1f %.1f h 1000\" stroke=\"black\" stroke-width=\"10\"/>\n", bx, by
    for (k = 0; k <= 4; k++)
        printf "<path d=\"M %.1f %.1f v %d\" stroke=\"black\" stroke-width=\"8\"/>\n", bx + 250 * k, by, (k % 2 ? -25 : -50)
    printf "<text x=\"%.1f\" y=\"%.1f\">0</text><text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">1000 mm</text>\n", bx, by + font + 10, bx + 1000, by + font + 10

    for (k = 1; k <= nl; k++)
        printf "<g transform=\"translate(%.1f %.1f)\">%s<text x=\"170\" y=\"%d\">%s</text></g>\n", legend_x[k], by - 30 + 180 * (legend_row[k] - 1), legend[k], font / 3, legend_name[k]
    print "</svg>"
}
function legend_add(swatch, name) {
    legend[++nl] = swatch; legend_name[nl] = name
}
function cross_svg(x, y, r) {
    return sprintf("<path d=\"M %.1f %.1f l %d %d m 0 %d l %d %d\" stroke=\"#e00000\" stroke-width=\"14\"/>", x - r, y - r, 2 * r, 2 * r, -2 * r, -2 * r, 2 * r)
}
# "x,y x,y ..." in course mm as the picture's points.
function svg_points(list,    n, q, k, xy, s) {
    n = split(list, q, " ")
    s = ""
    for (k = 1; k <= n; k++) {
        if (q[k] == "") continue
        split(q[k], xy, ",")
        s = s sprintf("%.1f,%.1f ", sx(xy[1]), sy(xy[2]))
    }
    return s
}
# A name at the middle of the points.
function name_at(list, name,    n, q, k, xy, cx, cy, m) {
    n = split(list, q, " ")
    for (k = 1; k <= n; k++) {
        if (q[k] == "") continue
        split(q[k], xy, ","); cx += xy[1]; cy += xy[2]; m++
    }
    printf "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"white\">%s</text>\n", sx(cx / m), sy(cy / m) + font / 3, name
}
function polyline(list, col, extra) {
    printf "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"8\" %s/>\n", svg_points(list), col, extra
}
