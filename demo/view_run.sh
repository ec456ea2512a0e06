# Shell functions for the demo pieces that picture the live view (source it): robot_sim runs
# with --view 0, its standard error in WORK/sim.err, and the command it runs touches
# WORK/motion-done when the robot has done what the picture is to show, then waits for
# WORK/picture-done before it ends.

# A scratch folder for the piece in $work, removed at the end, and $sim for robot_sim's
# process id, stopped at the end should it still run.
view_scratch() { # NAME
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    sim=
    trap view_end EXIT
}
view_end() {
    [ -n "$sim" ] && kill -TERM "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -rf "$work"
}

# The view's address, as robot_sim names it on standard error (waits up to 10 s); the
# simulator's messages and status 1 when it names none.
view_url() { # WORK
    local url=
    for _ in $(seq 100); do
        url=$(grep -o 'http://[^ ]*' "$1/sim.err" || true)
        [ -n "$url" ] && break
        sleep 0.1
    done
    [ -n "$url" ] || { cat "$1/sim.err" >&2; return 1; }
    echo "$url"
}

# Once the motion is done (at most 30 s), a picture of the page as headless Chromium shows it
# with a collision listed and a camera still (demo/view_picture.py); then lets the run end.
view_picture() { # WORK URL PNG
    local python=/usr/bin/python3 # Debian's python3 carries python3-selenium
    [ -x "$python" ] || python=python3
    for _ in $(seq 300); do [ -e "$1/motion-done" ] && break; sleep 0.1; done
    HOME=$1 TMPDIR=$1 "$python" "$(dirname "${BASH_SOURCE[0]}")/view_picture.py" "$2" "$3" "$1/profile"
    touch "$1/picture-done"
}
