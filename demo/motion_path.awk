# Planned and simulated paths of the robot's centre. The robot's geometry comes from the
# build: give BUILD/robot_geometry.awk (written from state/robot_geometry.h) first.
#
#   awk -v mode=plan -v motions="s 200 100 r 90 100 ..." -f BUILD/robot_geometry.awk -f motion_path.awk
#       prints the planned end pose from the start pose 1000,1500,0: "x y heading_deg"
#   awk -v mode=svg -v plans="MOTIONS|MOTIONS" -f BUILD/robot_geometry.awk -f motion_path.awk TRACE.csv ...
#       writes an SVG picture: each trace (t,x_mm,y_mm,heading_deg, as robot_sim --trace
#       writes it) as a solid line, each plan as a dashed line, the start as a dot
# A straight run moves the centre along the heading; a rotation turns on the spot; an arc
# runs on a circle of robot_arc_radius_mm with its centre on the left for a positive angle.
function plan_path(list, pts,    f, n, i, x, y, h, a, r, k, steps, np) {
    n = split(list, f, " ")
    x = 1000; y = 1500; h = 0; np = 0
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
function sx(v) { return (v - minx + 100) }
function sy(v) { return (maxy - v + 100) }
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
    FS = ","
    if (mode == "plan") {
        plan_path(motions, p)
        print end_pose
        exit
    }
    minx = miny = 1e9; maxx = maxy = -1e9
}
mode == "svg" && FNR > 1 && NF >= 3 {
    if (FNR == 2) ntraces++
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
    w = maxx - minx + 200; hgt = maxy - miny + 200
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n", w / 2, hgt / 2, w, hgt
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
    printf "<text x=\"20\" y=\"%d\" font-size=\"%d\" font-family=\"sans-serif\">robot centre, mm: simulated (solid), planned (dashed)</text>\n", w / 22, w / 30
    split("#1f77b4 #d62728 #2ca02c #9467bd", colour, " ")
    for (j = 1; j <= nplans; j++)
        polyline(plan_pts[j], "#888888", "stroke-dasharray=\"20,14\"")
    for (j = 1; j <= ntraces; j++)
        polyline(trace[j], colour[(j - 1) % 4 + 1], "")
    printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"14\" fill=\"black\"/>\n", sx(1000), sy(1500)
    print "</svg>"
}
function polyline(list, col, extra,    n, q, k, xy, s) {
    n = split(list, q, " ")
    s = ""
    for (k = 1; k <= n; k++) {
        if (q[k] == "") continue
        split(q[k], xy, ",")
        s = s sprintf("%.1f,%.1f ", sx(xy[1]), sy(xy[2]))
    }
    printf "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"8\" %s/>\n", s, col, extra
}
