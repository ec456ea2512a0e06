#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh wrote into build/packages/:
#   - control fields: name, Debian architecture, version, maintainer, description;
#   - contents: what each package must hold, nothing of the simulator in the robot's, every
#     file the two build trees install in one package, each program and library built for the
#     package's architecture;
#   - Depends: the same packages dpkg-shlibdeps finds for the packaged programs, at versions at
#     least as high;
#   - the i386 CPU baseline: no instruction of the i686 or later in the code built here;
#   - use: unpacks the i386 robot package and the desk package (dpkg -x), builds a C control
#     program against the unpacked modules with -m32 through their pkg-config file, runs it and
#     the packaged robot_check under qemu-i386-static against the unpacked robot_sim; the same
#     without the emulator for the amd64 robot package.
# BUILD=DIR and BUILD_I386=DIR name the trees package.sh used. Ends with "N passed, M failed".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."
build=${BUILD:-build}
build_i386=${BUILD_I386:-build-i386}
dir=build/packages
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/check-lib.sh
source "$here/check-lib.sh"

robot_i386=$dir/robot-modules_${version}-1_i386.deb
robot_amd64=$dir/robot-modules_${version}-1_amd64.deb
desk=$dir/robot-desk_${version}-1_amd64.deb
for deb in "$robot_i386" "$robot_amd64" "$desk"; do
    [ -f "$deb" ] || { echo "FAILED: $deb missing (run scripts/package.sh)"; echo "0 passed, 1 failed"; exit 1; }
done

# --- control fields
fields_ok() { # deb, package, architecture
    local deb=$1 name=$2 arch=$3 ok=0
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || { echo "  $deb: Package is not $name"; ok=1; }
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "  $deb: Architecture is not $arch"; ok=1; }
    [ "$(dpkg-deb -f "$deb" Version)" = "${version}-1" ] || { echo "  $deb: Version is not ${version}-1"; ok=1; }
    dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || { echo "  $deb: Maintainer"; ok=1; }
    [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ] || { echo "  $deb: Description too short"; ok=1; }
    return $ok
}
check "robot-modules i386 fields" fields_ok "$robot_i386" robot-modules i386
check "robot-modules amd64 fields" fields_ok "$robot_amd64" robot-modules amd64
check "robot-desk amd64 fields" fields_ok "$desk" robot-desk amd64

# --- contents
list() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort; }
list "$robot_i386" > "$work/robot_i386.txt"
list "$robot_amd64" > "$work/robot_amd64.txt"
list "$desk" > "$work/desk.txt"

programs="wheelmon wheelmon_halt drive_probe compass_probe contact_probe code_probe sensor_watch
          tune_player example_control robot_check"
holds() { # list, expected file...
    local list=$1 ok=0
    shift
    for f in "$@"; do
        grep -qxF "$f" "$list" || { echo "  $list: $f missing"; ok=1; }
    done
    return $ok
}
holds_none() { # list, extended regex of what must not be there
    if grep -E "$2" "$1"; then
        echo "  $1: the lines above must not be there"
        return 1
    fi
}
robot_files() { # triplet
    for p in $programs; do echo "usr/bin/$p"; done
    echo "usr/lib/$1/librobot-modules.a" "usr/lib/$1/pkgconfig/robot-modules.pc"
    echo usr/include/robot/state/robot_state.h usr/include/robot/drive/drive_task.h
    echo usr/share/doc/robot-modules/README.md usr/share/doc/robot-modules/control-program.md
}
not_robot='robot_sim|robot_bytes|robot_scenarios|libexec|/(sudo|beep|uvccapture)$|share/robot-sim|courses'
# shellcheck disable=SC2046 # one word a file
check "robot-modules i386 holds its files" holds "$work/robot_i386.txt" $(robot_files i386-linux-gnu)
check "robot-modules i386 holds no simulator part" holds_none "$work/robot_i386.txt" "$not_robot"
check "robot-modules i386 holds no OpenCV part" holds_none "$work/robot_i386.txt" 'seesaw'
# shellcheck disable=SC2046
check "robot-modules amd64 holds its files" holds "$work/robot_amd64.txt" $(robot_files x86_64-linux-gnu) \
    usr/bin/seesaw_watch usr/include/robot/vision/seesaw_count.h \
    usr/lib/x86_64-linux-gnu/librobot-seesaw.a usr/lib/x86_64-linux-gnu/pkgconfig/robot-seesaw.pc
check "robot-modules amd64 holds no simulator part" holds_none "$work/robot_amd64.txt" "$not_robot"
desk_files() {
    echo usr/bin/robot_sim usr/libexec/robot-sim/sudo usr/libexec/robot-sim/beep usr/libexec/robot-sim/uvccapture
    echo usr/bin/robot_bytes usr/bin/robot_scenarios
    find courses scenarios -name '*.toml' | sed 's|^|usr/share/robot-sim/|'
}
# shellcheck disable=SC2046
check "robot-desk holds its files" holds "$work/desk.txt" $(desk_files)
check "robot-desk holds no robot part" holds_none "$work/desk.txt" '^usr/(include|lib)/|^usr/bin/(wheelmon|robot_check|drive_probe)'

# Every file the x86_64 tree installs is in one of its two packages, and nothing else is (a
# file installed without a package's component would be left out); the i386 package holds
# what the i386 tree installs for the robot.
installed() { # build-dir, output, cmake --install args...
    local tree=$1 output=$2
    shift 2
    rm -rf "$work/install"
    cmake --install "$tree" --prefix "$work/install/usr" "$@" >/dev/null
    (cd "$work/install" && find . -type f -o -type l) | sed 's|^\./||' | sort > "$output"
}
installed "$build" "$work/installed_amd64.txt"
sort "$work/robot_amd64.txt" "$work/desk.txt" > "$work/packaged_amd64.txt"
check "build installs exactly robot-modules amd64 and robot-desk" \
    diff "$work/installed_amd64.txt" "$work/packaged_amd64.txt"
installed "$build_i386" "$work/installed_i386.txt" --component robot
check "build-i386 installs exactly robot-modules i386 for the robot" \
    diff "$work/installed_i386.txt" "$work/robot_i386.txt"

# Unpacked, every program and library is built for the package's architecture.
for deb in "$robot_i386" "$robot_amd64" "$desk"; do
    name=$(basename "$deb" .deb)
    dpkg-deb -x "$deb" "$work/$name"
done
machine_ok() { # unpacked folder, readelf machine name
    local ok=0 f
    while IFS= read -r f; do
        if readelf -h "$f" 2>/dev/null | grep -q 'Magic'; then
            readelf -h "$f" | grep 'Machine:' | grep -vq "$2" && { echo "  $f: not $2"; ok=1; }
        fi
    done < <(find "$1/usr" -type f \( -path '*/bin/*' -o -path '*/libexec/*' -o -name '*.a' \))
    return $ok
}
check "robot-modules i386 is built for Intel 80386" machine_ok "$work/robot-modules_${version}-1_i386" 'Intel 80386'
check "robot-modules amd64 is built for x86-64" machine_ok "$work/robot-modules_${version}-1_amd64" 'X86-64'
check "robot-desk is built for x86-64" machine_ok "$work/robot-desk_${version}-1_amd64" 'X86-64'

# --- Depends against what the programs link
mkdir -p "$work/shlibs/debian"
printf 'Source: robot\n\nPackage: robot\nArchitecture: any\n' > "$work/shlibs/debian/control"
depends_ok() { # deb, unpacked folder
    local deb=$1 root=$2 ok=0 elfs=() f computed
    while IFS= read -r f; do
        readelf -d "$f" 2>/dev/null | grep -q NEEDED && elfs+=("$f")
    done < <(find "$root/usr/bin" "$root/usr/libexec" -type f 2>/dev/null)
    computed=""
    if [ ${#elfs[@]} -gt 0 ]; then
        computed=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elfs[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    fi
    declare -A ours=() theirs=()
    local entry name ver
    while IFS= read -r entry; do
        [ -n "$entry" ] || continue
        name=${entry%% *}
        ver=$(sed -n 's/.*(>= \(.*\))/\1/p' <<<"$entry")
        ours[$name]=$ver
    done < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//')
    while IFS= read -r entry; do
        [ -n "$entry" ] || continue
        name=${entry%% *}
        ver=$(sed -n 's/.*(>= \(.*\))/\1/p' <<<"$entry")
        theirs[$name]=$ver
    done < <(tr ',' '\n' <<<"$computed" | sed 's/^ *//; s/ *$//')
    for name in "${!theirs[@]}"; do
        if [ -z "${ours[$name]+set}" ]; then
            echo "  $deb: Depends lacks $name (>= ${theirs[$name]})"
            ok=1
        elif [ -n "${theirs[$name]}" ] && ! dpkg --compare-versions "${ours[$name]:-0}" ge "${theirs[$name]}"; then
            echo "  $deb: Depends has $name (>= ${ours[$name]}), the programs need >= ${theirs[$name]}"
            ok=1
        fi
    done
    for name in "${!ours[@]}"; do
        [ -n "${theirs[$name]+set}" ] || { echo "  $deb: Depends names $name, which no program links"; ok=1; }
    done
    return $ok
}
check "robot-modules i386 Depends" depends_ok "$robot_i386" "$work/robot-modules_${version}-1_i386"
check "robot-modules amd64 Depends" depends_ok "$robot_amd64" "$work/robot-modules_${version}-1_amd64"
check "robot-desk Depends" depends_ok "$desk" "$work/robot-desk_${version}-1_amd64"

# --- the i386 CPU baseline (i586): none of the i686's and later processors' instructions
# (CMOV, FCMOV, FCOMI, long NOP, ENDBR32, SYSENTER, MMX, SSE) in the library or in the
# programs' own code. Left out: the procedure linkage table and the compiler's start-up files
# (crt1, crti, crtbegin, crtend: _start, _init, frame_dummy, ...), which come with the
# toolchain, as do the C and C++ libraries, and are built for i686 on Debian.
i686_code() { # file: prints "function: instruction" for each such instruction
    objdump -d --no-show-raw-insn "$1" | awk '
        /^Disassembly of section / { section = $4; sub(/:$/, "", section) }
        /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/[<>:]/, "", fn) }
        section ~ /^\.(plt|plt\.got|plt\.sec|init|fini)$/ { next }
        fn ~ /^(_start|_init|_fini|_dl_relocate_static_pie|deregister_tm_clones|register_tm_clones|__do_global_dtors_aux|frame_dummy|__x86\.get_pc_thunk\.bx)$/ { next }
        /\t(cmov|fcmov|fu?comip?|nop[lw] |endbr32|sysenter|sysexit)|%x?mm[0-9]/ { print fn ": " $0 }'
}
baseline_ok() { # unpacked folder; its programs are looked at in the i386 tree, with their symbols
    local ok=0 f found
    while IFS= read -r f; do
        [[ $f == */bin/* ]] && f=$build_i386/bin/$(basename "$f")
        found=$(i686_code "$f" | head -n 3)
        if [ -n "$found" ]; then
            echo "  $f:"
            echo "$found"
            ok=1
        fi
    done < <(find "$1/usr/bin" "$1/usr/lib" -type f \( -path '*/bin/*' -o -name '*.a' \))
    return $ok
}
check "robot-modules i386 keeps to i586 instructions" baseline_ok "$work/robot-modules_${version}-1_i386"

# --- use
sim=$work/robot-desk_${version}-1_amd64/usr/bin/robot_sim
robot386=$work/robot-modules_${version}-1_i386/usr
check "C control program built with -m32 against the unpacked i386 package runs under qemu-i386-static" \
    bash scripts/check-install.sh "$robot386" "$sim" qemu-i386-static
check "C control program built against the unpacked amd64 package runs" \
    bash scripts/check-install.sh "$work/robot-modules_${version}-1_amd64/usr" "$sim"
robot_check_runs() {
    (cd "$work" && "$sim" -- qemu-i386-static "$robot386/bin/robot_check" --take-still --play-tone)
}
check "packaged i386 robot_check passes on the unpacked robot_sim (still and tone through its tools)" \
    robot_check_runs

finish
